#pragma once

namespace testing_support
{
/** A UDP port that no other program on this machine is given while this one runs:
    one below the range the system hands out for port 0, free when asked, and
    reserved for this program (and not handed out again in it) until it exits. For a
    receiver that binds it later, here or in a program this one starts. -1 when none
    is left. */
int reserveUdpPort();
} // namespace testing_support
