#pragma once

#include <string>

//==============================================================================
/**
    Which machine of a main/backup pair this one is and whether it is the active one,
    as the crew's clients show it in their header. The shell fills it and hands it to
    the session server (SynchronizerClass::setMachineStatus); nothing here knows the
    link.
*/
struct MachineStatus
{
    enum class Role
    {
        standalone,
        main,
        backup
    };

    Role role = Role::standalone;
    /** Whether the show's outputs are this machine's (a stand-alone machine's always are). */
    bool active = true;
    /** A short line for the crew, e.g. "BACKUP of main-host · outputs held". */
    std::string text;

    bool operator== (const MachineStatus&) const = default;
};

/** The role as the clients read it: "standalone", "main" or "backup". */
constexpr const char* machineRoleName (MachineStatus::Role role) noexcept
{
    switch (role)
    {
        case MachineStatus::Role::main:   return "main";
        case MachineStatus::Role::backup: return "backup";
        case MachineStatus::Role::standalone: break;
    }
    return "standalone";
}
