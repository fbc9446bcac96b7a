/*
 * Implements event routing, drawing and focus over the component tree. FocusedComponent is the one
 * focus shared by all trees. OnEvent passes an event to the first visible, enabled child under the
 * pointer and sends Enter and Leave events when the hovered child changes. SetFocus goes down to
 * the first child that accepts the focus. FocusNext walks the tree depth first, using the passed
 * flag, to find the leaf after the focused one. MoveFocus starts that walk from the root of the
 * focused tree and wraps to the start when it fails.
 */
#include "Render/Render_Component.h"

namespace TAV { namespace Render {

Component* FocusedComponent = nullptr;

Component::~Component() {
    // Leaving the pointer behind would let the next traversal walk freed memory.
    if (FocusedComponent == this)
        FocusedComponent = nullptr;
}

void Component::OnEvent(const MouseEvent* event) {
    if (!event || !Visible || !Enabled)
        return;

    Component* found = nullptr;
    // The first match in Children order wins, so of two overlapping children the one added earlier
    // gets the point.
    for (Component* child : Children) {
        if (child->Visible && child->Enabled && child->HitTest(event->x, event->y)) {
            found = child;
            break;
        }
    }
    if (found) {
        if (found != HoveredChild) {
            // The new child hears of the pointer before the old one loses it.
            const MouseEvent enter(MouseEvent::Enter, event->x, event->y, 0);
            found->OnEvent(&enter);
            if (HoveredChild) {
                const MouseEvent leave(MouseEvent::Leave, -1, -1, 0);
                HoveredChild->OnEvent(&leave);
            }
            HoveredChild = found;
        }
        // After any Enter, the child also receives the original event.
        found->OnEvent(event);
    } else if (HoveredChild) {
        const MouseEvent leave(MouseEvent::Leave, -1, -1, 0);
        // HoveredChild is cleared before the Leave goes out, so any event the child's handler
        // causes finds no hovered child.
        Component* previous = HoveredChild;
        HoveredChild = nullptr;
        previous->OnEvent(&leave);
    }

    // This component's own hover flag follows only Enter and Leave events, which its parent sends.
    if (event->Type == MouseEvent::Enter)
        Hovered = true;
    else if (event->Type == MouseEvent::Leave)
        Hovered = false;

    // Listeners hear every event that passed the visibility check, including the Enter and Leave
    // events made by a parent.
    for (MouseListener* listener : Listeners)
        listener->OnComponentEvent(this, event);
}

void Component::SetVisible(bool visible) {
    Visible = visible;
    if (!visible) {
        Hovered = false;
        // Visible is already false, so leaves in this subtree refuse the focus in SetFocus and the
        // focus lands outside it.
        if (ContainsFocus())
            MoveFocus(true);
    }
}

void Component::AddChild(Component* child) {
    if (!child)
        return;
    // Adding a child twice lists it twice, and Parent is whichever container added it last.
    Children.PushBack(child);
    child->Parent = this;
}

void Component::AddListener(MouseListener* listener) {
    if (listener)
        Listeners.PushBack(listener);
}

void Component::DrawTree(RenderDevice* device, const Matrix4f* view) {
    if (!Visible)
        return;
    Draw(device, view);
    for (Component* child : Children)
        child->DrawTree(device, view);
}

bool Component::ContainsFocus() const {
    // This walks up from the focused component to its root.
    for (const Component* c = FocusedComponent; c; c = c->Parent)
        if (c == this)
            return true;
    return false;
}

bool Component::SetFocus(bool focus, bool forward) {
    if (!focus) {
        if (FocusedComponent != this)
            return false;
        FocusedComponent = nullptr;
        return true;
    }
    // A hidden component refuses for its whole subtree, but a disabled container still passes the
    // focus to its children.
    if (!Visible)
        return false;
    const UPInt count = Children.GetSize();
    for (UPInt k = 0; k < count; ++k) {
        // When moving backward, children are tried last to first, so the focus lands on the last
        // leaf.
        Component* child = Children[forward ? k : count - 1 - k];
        if (child->SetFocus(true, forward))
            return true;
    }
    if (CanFocus()) {
        FocusedComponent = this;
        return true;
    }
    return false;
}

bool Component::FocusNext(bool forward, bool* passed) {
    // Once past the focused component, the first leaf reached takes the focus if it can; one that
    // cannot returns false and the walk goes on.
    if (*passed) {
        if (Children.IsEmpty())
            return SetFocus(true, true);
    } else if (FocusedComponent == this) {
        *passed = true;
        return false;
    }
    const UPInt count = Children.GetSize();
    for (UPInt k = 0; k < count; ++k) {
        Component* child = Children[forward ? k : count - 1 - k];
        if (child->FocusNext(forward, passed))
            return true;
    }
    return false;
}

void Component::MoveFocus(bool forward) {
    if (!FocusedComponent)
        return;
    Component* root = FocusedComponent;
    while (root->Parent)
        root = root->Parent;
    bool passed = false;
    // For example, with leaves A, B and C and C focused, moving forward finds no later leaf, so
    // the focus wraps to A.
    if (!root->FocusNext(forward, &passed))
        root->SetFocus(true, forward);
}

}} // namespace TAV::Render
