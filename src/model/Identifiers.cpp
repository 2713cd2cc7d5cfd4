/*
 * Expands the identifier list into one table, built on the first call, that pairs each constant's
 * spelling with its address.
 */
#include "model/Identifiers.h"

namespace IDs
{
const std::vector<NamedIdentifier>& all()
{
#define QUELVO_LIST_ID(name)            NamedIdentifier { #name, &name },
#define QUELVO_LIST_ID_TEXT(name, text) NamedIdentifier { #name, &name },
    static const std::vector<NamedIdentifier> list { QUELVO_PROJECT_IDENTIFIERS (QUELVO_LIST_ID, QUELVO_LIST_ID_TEXT) };
#undef QUELVO_LIST_ID
#undef QUELVO_LIST_ID_TEXT
    return list;
}
} // namespace IDs
