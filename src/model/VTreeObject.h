#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <vector>

namespace vtree
{
//==============================================================================
/** Common polymorphic base of the objects that take part in tree synchronisation. */
class UpdateSource
{
public:
    virtual ~UpdateSource() = default;
};

//==============================================================================
/**
    Wraps one node of a project tree, found or created from a type name or a path,
    and hands the tree's notifications about that node to optional callbacks.

    Paths are "/"-separated tokens, walked from the start tree:
    - "/" as the first character: the root of the start tree;
    - "..": the parent; "." or an empty token: stay;
    - "^type": the nearest ancestor of that type;
    - any other token: the first child of that type, created (appended, without
      undo) when there is none.
    A walk that reaches an invalid tree stops there and wraps the invalid tree.

    Thread rule: the object has no lock; its callbacks run on the thread that
    changes the tree (the message thread for the live project, the auto-save
    thread for its mirror).
*/
class Object : public UpdateSource,
               public juce::ValueTree::Listener
{
public:
    /** (child, old index, new index); an index that does not apply is -1. */
    using ChildCallback = std::function<void (juce::ValueTree& child, int oldIndex, int newIndex)>;
    using TreeCallback = std::function<void (juce::ValueTree& tree)>;
    using PropertyCallback = std::function<void (const juce::Identifier& property)>;

    struct PropertyCallbackEntry
    {
        juce::Identifier name;
        PropertyCallback callback;
    };

    static constexpr const char* separatorToken = "/";
    static constexpr const char* ancestorToken = "^";
    static constexpr const char* parentToken = "..";
    static constexpr const char* selfToken = ".";

    /** Characters allowed in the type of a node created without a start tree. */
    static constexpr const char* freeStandingTypeCharacters =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-:#@$%";

    Object (const juce::String& typeOrPath, juce::ValueTree start);
    ~Object() override;

    ChildCallback onChildAdded;
    ChildCallback onChildRemoved;
    ChildCallback onChildMoved;
    TreeCallback onParentChanged;
    TreeCallback onTreeRedirected;

    /** The wrapped node; this object listens to it for its whole life. */
    juce::ValueTree tree;

    /** Used for the changes an update queue applies to this object's tree. */
    juce::UndoManager* undoManager = nullptr;

    /** False when the constructor had to create the node (or any node on its path). */
    bool existedBefore = true;

    /** Consulted in order, first match only. An entry named after the node's own
        type catches every property that has no entry of its own. */
    std::vector<PropertyCallbackEntry> propertyCallbacks;

    void valueTreePropertyChanged (juce::ValueTree& changedTree, const juce::Identifier& property) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int oldIndex) override;
    void valueTreeChildOrderChanged (juce::ValueTree& parent, int oldIndex, int newIndex) override;
    void valueTreeParentChanged (juce::ValueTree& changedTree) override;
    void valueTreeRedirected (juce::ValueTree& changedTree) override;

private:
    struct Resolved
    {
        juce::ValueTree node;
        bool existed = true;
    };

    explicit Object (Resolved resolved);
    static Resolved resolve (const juce::String& typeOrPath, const juce::ValueTree& start);
    static juce::ValueTree walk (const juce::String& typeOrPath, const juce::ValueTree& start, bool& existed);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Object)
};
} // namespace vtree
