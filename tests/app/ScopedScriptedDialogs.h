/*
 * Swaps a scripted service in as the global DialogService and, on destruction, hands the previous
 * one back.
 */
#pragma once

#include "ui/ScriptedDialogService.h"

/** Installs a scripted dialog service for the lifetime of the object. */
class ScopedScriptedDialogs
{
public:
    explicit ScopedScriptedDialogs (juce::StringArray answers = {})
    {
        auto scripted = std::make_unique<ScriptedDialogService> (std::move (answers));
        /* Taken before the move: DialogService owns the object from the next lines on, and this
           pointer only gives tests access to it. */
        service = scripted.get();
        previous = DialogService::setInstance (std::move (scripted));
    }

    ~ScopedScriptedDialogs() { DialogService::setInstance (std::move (previous)); }

    ScriptedDialogService& operator*() const { return *service; }
    ScriptedDialogService* operator->() const { return service; }

private:
    ScriptedDialogService* service = nullptr;
    std::unique_ptr<DialogService> previous;
};
