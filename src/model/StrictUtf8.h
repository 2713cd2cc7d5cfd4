#pragma once

#include <cstddef>

/** True for strict UTF-8: no overlong forms, surrogates or values beyond U+10FFFF, and
    no sequence cut short. The framework's text and XML reading assumes valid UTF-8 and
    reads past the end of anything else, so bytes from a file are checked with this
    before they become text. */
bool isStrictUtf8 (const void* data, std::size_t size);
