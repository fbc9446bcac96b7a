#pragma once
// In-scene 2D widgets: a component is a rectangle in panel units that
// holds child components and mouse listeners. Pointer events are routed
// down the tree by hit tests; one process-wide focus supports traversal.
// Children and listeners are not owned. GUI thread only.

#include "Foundation/TAV_Array.h"
#include "Foundation/TAV_Color.h"
#include "Foundation/TAV_Math.h"

namespace TAV { namespace Render {

class RenderDevice;
struct Font;
class Component;

struct MouseEvent {
    // The host toolkit's event types.
    enum {
        Press = 2,
        Move = 5,
        Enter = 10,
        Leave = 11,
    };

    int Type = 0;
    float x = 0;
    float y = 0;
    int Button = 0;

    MouseEvent() = default;
    MouseEvent(int type, float x_, float y_, int button = 0) : Type(type), x(x_), y(y_), Button(button) {}
};

class MouseListener {
public:
    virtual void OnComponentEvent(Component* sender, const MouseEvent* event) = 0;

protected:
    ~MouseListener() = default;
};

// The one focused component of the process, or null.
extern Component* FocusedComponent;

class Component {
public:
    enum Kind {
        Kind_Component = 0,
        Kind_Label = 1,
        Kind_Button = 2,
    };

    Component() = default;
    // A component that goes away while focused takes the focus with it.
    virtual ~Component();

    Component(const Component&) = delete;
    Component& operator=(const Component&) = delete;

    virtual void Draw(RenderDevice* device, const Matrix4f* view) {
        (void)device;
        (void)view;
    }
    // Routes a pointer event to the child under it, then tells the listeners.
    virtual void OnEvent(const MouseEvent* event);

    int GetKind() const { return KindValue; }
    Component* GetParent() const { return Parent; }
    const Array<Component*>& GetChildren() const { return Children; }
    Component* GetHoveredChild() const { return HoveredChild; }

    void SetRect(float x, float y, float width, float height) {
        X = x;
        Y = y;
        Width = width;
        Height = height;
    }
    void SetPosition(float x, float y) {
        X = x;
        Y = y;
    }
    float GetX() const { return X; }
    float GetY() const { return Y; }
    float GetWidth() const { return Width; }
    float GetHeight() const { return Height; }

    void SetBackgroundColor(Color c) { BackgroundColor = c; }
    Color GetBackgroundColor() const { return BackgroundColor; }
    void SetTextColor(Color c) { TextColor = c; }
    Color GetTextColor() const { return TextColor; }
    void SetFont(const Font* font, float size) {
        pFont = font;
        TextSize = size;
    }
    const Font* GetFont() const { return pFont; }
    float GetTextSize() const { return TextSize; }

    // Both edges included.
    bool HitTest(float x, float y) const { return x >= X && x <= X + Width && y >= Y && y <= Y + Height; }

    // Hiding clears the hover and moves a focus held inside forward.
    void SetVisible(bool visible);
    bool IsVisible() const { return Visible; }
    void SetEnabled(bool enabled) { Enabled = enabled; }
    bool IsEnabled() const { return Enabled; }
    void SetFocusable(bool focusable) { Focusable = focusable; }
    bool CanFocus() const { return Focusable && Visible && Enabled; }
    bool IsHovered() const { return Hovered; }

    void AddChild(Component* child);
    void AddListener(MouseListener* listener);

    // Draws this component, then its children in order, when visible.
    void DrawTree(RenderDevice* device, const Matrix4f* view);

    bool IsFocused() const { return FocusedComponent == this; }
    // This component or one below it holds the focus.
    bool ContainsFocus() const;
    // focus true: the first child that accepts (in order, or reversed when
    // not forward), else this component when it can take the focus.
    // focus false: gives the focus up when this holds it.
    bool SetFocus(bool focus, bool forward = true);
    // One step of a depth-first walk to the next focusable leaf after the
    // focused component; true when the focus moved.
    bool FocusNext(bool forward, bool* passed);
    // Moves the focus to the next leaf of its tree, wrapping at the end.
    static void MoveFocus(bool forward);
    static Component* GetFocused() { return FocusedComponent; }

protected:
    int KindValue = Kind_Component;
    Component* Parent = nullptr;
    Array<Component*> Children;
    Array<MouseListener*> Listeners;
    Component* HoveredChild = nullptr;
    float X = 0;
    float Y = 0;
    float Width = 0.1f;
    float Height = 0.2f;
    Matrix4f Transform;
    Color BackgroundColor = Color(0, 0, 0, 0);
    Color TextColor = Color(255, 255, 255, 255);
    const Font* pFont = nullptr;
    float TextSize = 0;
    bool Visible = true;
    bool Hovered = false;
    bool Enabled = true;
    bool Focusable = true;
};

}} // namespace TAV::Render
