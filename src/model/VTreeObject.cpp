/*
 * Turns a type name or path into one tree node, listens to that node for the object's life and
 * passes its notifications to whichever callbacks are set. The constructor walks the path first,
 * which may append missing nodes to the start tree, and registers as a listener only afterwards,
 * so its own additions reach none of its callbacks. JUCE also reports changes made deeper in the
 * subtree, so the handlers compare the reported tree with the wrapped one before they call out.
 */
#include "model/VTreeObject.h"

namespace vtree
{
namespace
{
// Splits on "/", keeping empty tokens; an empty text has no tokens.
juce::StringArray splitPath (const juce::String& typeOrPath)
{
    juce::StringArray tokens;

    if (typeOrPath.isEmpty())
        return tokens;

    int start = 0;

    for (;;)
    {
        const auto slash = typeOrPath.indexOf (start, Object::separatorToken);

        // The rest of the text is the last token, even when empty: "a/" gives "a" and "".
        if (slash < 0)
        {
            tokens.add (typeOrPath.substring (start));
            return tokens;
        }

        tokens.add (typeOrPath.substring (start, slash));
        start = slash + 1;
    }
}

bool isAllowedFreeStandingType (const juce::String& token)
{
    return token.isNotEmpty() && token.containsOnly (Object::freeStandingTypeCharacters);
}

juce::ValueTree rootOf (juce::ValueTree node)
{
    for (auto parent = node.getParent(); parent.isValid(); parent = parent.getParent())
        node = parent;

    return node;
}

juce::ValueTree nearestAncestorOfType (const juce::ValueTree& node, const juce::String& type)
{
    if (type.isEmpty())
        return {};

    for (auto ancestor = node.getParent(); ancestor.isValid(); ancestor = ancestor.getParent())
        if (ancestor.getType().toString() == type)
            return ancestor;

    return {};
}
} // namespace

//==============================================================================
Object::Object (const juce::String& typeOrPath, juce::ValueTree start)
    : Object (resolve (typeOrPath, start))
{
}

Object::Object (Resolved resolved)
    : tree (std::move (resolved.node)), existedBefore (resolved.existed)
{
    // JUCE keeps listeners per ValueTree handle, so assigning another tree to this member keeps
    // the registration and triggers valueTreeRedirected.
    tree.addListener (this);
}

Object::~Object()
{
    tree.removeListener (this);
}

Object::Resolved Object::resolve (const juce::String& typeOrPath, const juce::ValueTree& start)
{
    Resolved result;
    result.node = walk (typeOrPath, start, result.existed);
    return result;
}

juce::ValueTree Object::walk (const juce::String& typeOrPath, const juce::ValueTree& start, bool& existed)
{
    auto tokens = splitPath (typeOrPath);

    // Splitting never yields "/" itself, so it is put in front here: "/a" becomes "/", "", "a",
    // and the empty token is a step that stays put.
    if (typeOrPath.startsWith (separatorToken))
        tokens.insert (0, separatorToken);

    if (tokens.isEmpty())
        return {};

    if (! start.isValid())
    {
        // With no tree to walk, only a single plain name makes a node; "a/b", ".." and "^a" give
        // an invalid tree.
        if (tokens.size() == 1 && isAllowedFreeStandingType (tokens[0]))
        {
            existed = false;
            return juce::ValueTree (juce::Identifier (tokens[0]));
        }

        return {};
    }

    // A lone token equal to the start node's type means that node itself; "./a" on a node of type
    // "a" looks for a child instead.
    if (tokens.size() == 1 && tokens[0] == start.getType().toString())
        return start;

    auto current = start;

    for (const auto& token : tokens)
    {
        // Stepping above the root ends the walk, so "../a" from a root creates nothing.
        if (! current.isValid())
            break;

        if (token == separatorToken)
        {
            current = rootOf (start);
        }
        else if (token == parentToken)
        {
            current = current.getParent();
        }
        else if (token.isEmpty() || token == selfToken)
        {
        }
        else if (token.startsWith (ancestorToken))
        {
            // The search begins at the parent, so the current node never matches itself; a bare
            // "^" leaves an empty type and gives an invalid tree.
            current = nearestAncestorOfType (current, token.trimCharactersAtStart (ancestorToken));
        }
        else
        {
            const juce::Identifier type (token);
            auto child = current.getChildWithName (type);

            if (! child.isValid())
            {
                // Appended at once, so the next token continues below it. The node stays in the
                // tree even if a later token ends the walk in an invalid one.
                child = juce::ValueTree (type);
                current.appendChild (child, nullptr);
                existed = false;
            }

            current = child;
        }
    }

    return current;
}

//==============================================================================
void Object::valueTreePropertyChanged (juce::ValueTree& changedTree, const juce::Identifier& property)
{
    if (changedTree != tree)
        return;

    auto findEntry = [this] (const juce::Identifier& name) -> const PropertyCallbackEntry*
    {
        for (const auto& entry : propertyCallbacks)
            if (entry.name == name)
                return &entry;

        return nullptr;
    };

    const auto* entry = findEntry (property);

    // Tried only when the property has no entry; one with an empty callback still counts and
    // silences the property.
    if (entry == nullptr)
        entry = findEntry (tree.getType());

    if (entry != nullptr && entry->callback)
    {
        // A copy: the callback may change the list it came from.
        auto callback = entry->callback;
        callback (property);
    }
}

void Object::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child)
{
    if (parent == tree && onChildAdded)
        onChildAdded (child, -1, parent.indexOf (child));
}

void Object::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int oldIndex)
{
    if (parent == tree && onChildRemoved)
        onChildRemoved (child, oldIndex, -1);
}

void Object::valueTreeChildOrderChanged (juce::ValueTree& parent, int oldIndex, int newIndex)
{
    if (parent == tree && onChildMoved)
    {
        // The move has already happened when this is called, so the child is found at its new
        // index.
        auto moved = parent.getChild (newIndex);
        onChildMoved (moved, oldIndex, newIndex);
    }
}

void Object::valueTreeParentChanged (juce::ValueTree& changedTree)
{
    if (changedTree == tree && onParentChanged)
        onParentChanged (changedTree);
}

void Object::valueTreeRedirected (juce::ValueTree& changedTree)
{
    if (changedTree == tree && onTreeRedirected)
        onTreeRedirected (changedTree);
}
} // namespace vtree
