// In-scene widgets: pointer routing, focus traversal and drawing.

#include "RenderTestSupport.h"

#include "Render/Render_Button.h"
#include "Render/Render_Component.h"
#include "Render/Render_Label.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace TAV;
using namespace TAV::Render;
using namespace TAV::Render::Testing;

namespace {

// Logs "name:type" for every event a component reports.
class EventLog : public MouseListener {
public:
    // Registers this log as a listener of c and gives c the name used in the lines.
    void Name(Component* c, const std::string& name) {
        Names[c] = name;
        c->AddListener(this);
    }
    // Each line is the sender's name and the event's numeric Type, and the whole event is kept for
    // its coordinates and button. In these runs, 10 marks an enter, 11 a leave, 5 a move and 2 a
    // press.
    void OnComponentEvent(Component* sender, const MouseEvent* e) override {
        Lines.push_back(Names[sender] + ":" + std::to_string(e->Type));
        Events.push_back(*e);
    }
    std::map<Component*, std::string> Names;
    std::vector<std::string> Lines;
    std::vector<MouseEvent> Events;
};

using Lines = std::vector<std::string>;

// Components keep their arrays in allocator memory, so every suite runs
// with the allocator installed.
class FocusGuard : public RenderFixture {
protected:
    // The focus pointer is global, so it is cleared before the leak check. This also keeps a later
    // test from seeing a component from this one.
    void TearDown() override {
        FocusedComponent = nullptr;
        RenderFixture::TearDown();
    }
};

using RenderRoutingTest = FocusGuard;

// The panel routes each move to the child under the point, sending an enter first the first time.
// Its own listeners hear the move after its children's.
TEST_F(RenderRoutingTest, PointerMovesBetweenChildren) {
    Component panel, a, b;
    panel.SetRect(0, 0, 10, 10);
    a.SetRect(0, 0, 2, 2);
    b.SetRect(3, 0, 2, 2);
    panel.AddChild(&a);
    panel.AddChild(&b);
    EXPECT_EQ(a.GetParent(), &panel);
    EventLog log;
    log.Name(&panel, "P");
    log.Name(&a, "A");
    log.Name(&b, "B");

    struct Step {
        float x, y;
        Lines expected;
    };
    const Step steps[] = {
        {1, 1, {"A:10", "A:5", "P:5"}},
        {2, 2, {"A:5", "P:5"}}, // right and bottom edges belong to the child
        {3, 0, {"B:10", "A:11", "B:5", "P:5"}}, // enter before leave
        {2.5f, 1, {"B:11", "P:5"}},
        {5, 2, {"B:10", "B:5", "P:5"}},
        {5.01f, 2, {"B:11", "P:5"}},
    };
    // At (2.5, 1) the point lies in the gap, so B hears its leave and only the panel gets the
    // move. (5, 2) is b's bottom-right corner, still inside; 5.01 is just outside.
    for (const Step& s : steps) {
        SCOPED_TRACE(::testing::Message() << "(" << s.x << ", " << s.y << ")");
        log.Lines.clear();
        const MouseEvent move(MouseEvent::Move, s.x, s.y);
        panel.OnEvent(&move);
        EXPECT_EQ(log.Lines, s.expected);
    }
    // After the last step nothing is hovered.
    EXPECT_FALSE(a.IsHovered());
    EXPECT_FALSE(b.IsHovered());
    EXPECT_EQ(panel.GetHoveredChild(), nullptr);
}

TEST_F(RenderRoutingTest, GeneratedEventsCarryTheirCoordinates) {
    Component panel, a, b;
    panel.SetRect(0, 0, 10, 10);
    a.SetRect(0, 0, 2, 2);
    b.SetRect(3, 0, 2, 2);
    panel.AddChild(&a);
    panel.AddChild(&b);
    EventLog log;
    log.Name(&a, "A");
    log.Name(&b, "B");

    // A press also updates hover: it enters b and leaves a before b hears the press itself.
    const MouseEvent first(MouseEvent::Move, 1, 1), second(MouseEvent::Press, 4, 1, 1);
    panel.OnEvent(&first);
    panel.OnEvent(&second);
    ASSERT_EQ(log.Lines, (Lines{"A:10", "A:5", "B:10", "A:11", "B:2"}));
    EXPECT_FLOAT_EQ(log.Events[2].x, 4); // enter at the pointer
    EXPECT_FLOAT_EQ(log.Events[3].x, -1); // leave at (-1, -1)
    EXPECT_FLOAT_EQ(log.Events[3].y, -1);
    // The press keeps its button number.
    EXPECT_EQ(log.Events[4].Button, 1);
    EXPECT_TRUE(b.IsHovered());
    EXPECT_FALSE(a.IsHovered());
}

TEST_F(RenderRoutingTest, LeaveCascadesToTheHoveredGrandchild) {
    Component panel, group, leaf;
    panel.SetRect(0, 0, 10, 10);
    group.SetRect(0, 0, 4, 4);
    leaf.SetRect(1, 1, 1, 1);
    panel.AddChild(&group);
    group.AddChild(&leaf);
    EventLog log;
    log.Name(&group, "G");
    log.Name(&leaf, "L");

    const MouseEvent in(MouseEvent::Move, 1.5f, 1.5f), out(MouseEvent::Move, 8, 8);
    // The leaf hears two enters before the group's listeners hear the group's, and each component
    // reports after the children it routes to.
    panel.OnEvent(&in);
    // The group's own enter event is passed on to the leaf it routes to.
    EXPECT_EQ(log.Lines, (Lines{"L:10", "L:10", "G:10", "L:5", "G:5"}));
    log.Lines.clear();
    // Moving out makes the panel send the group a leave, which the group first passes to its
    // hovered leaf.
    panel.OnEvent(&out);
    EXPECT_EQ(log.Lines, (Lines{"L:11", "G:11"}));
    EXPECT_FALSE(leaf.IsHovered());
}

TEST_F(RenderRoutingTest, HiddenOrDisabledComponentsAreSkipped) {
    // Both children cover the same square, so which one gets the point depends only on which are
    // visible and enabled.
    Component panel, a, under;
    panel.SetRect(0, 0, 10, 10);
    a.SetRect(0, 0, 5, 5);
    under.SetRect(0, 0, 5, 5);
    panel.AddChild(&a);
    panel.AddChild(&under);
    EventLog log;
    log.Name(&panel, "P");
    log.Name(&a, "A");
    log.Name(&under, "U");
    const MouseEvent move(MouseEvent::Move, 1, 1);

    a.SetVisible(false);
    panel.OnEvent(&move);
    EXPECT_EQ(log.Lines, (Lines{"U:10", "U:5", "P:5"})) << "a hidden child lets the next one take the point";

    log.Lines.clear();
    a.SetVisible(true);
    // under was hovered after the first move. Once disabled it hears no leave, yet the panel no
    // longer reports it as hovered.
    under.SetEnabled(false);
    a.SetEnabled(false);
    panel.OnEvent(&move);
    EXPECT_EQ(log.Lines, (Lines{"P:5"})) << "disabled children neither take the point nor hear their leave";
    EXPECT_EQ(panel.GetHoveredChild(), nullptr);

    log.Lines.clear();
    panel.SetEnabled(false);
    panel.OnEvent(&move);
    EXPECT_TRUE(log.Lines.empty()) << "a disabled component ignores events, listeners included";
}

// root
//  +- menu: b1, label, b2
//  +- panel: b3
class RenderFocusTest : public FocusGuard {
protected:
    // The tree lives on the heap from SetUp to TearDown, so its memory is returned before the
    // fixture's leak check.
    struct Tree {
        Tree() {
            root.AddChild(&menu);
            root.AddChild(&panel);
            menu.AddChild(&b1);
            menu.AddChild(&label);
            menu.AddChild(&b2);
            panel.AddChild(&b3);
        }
        Component root, menu, panel;
        Button b1, b2, b3;
        Label label;
    };
    void SetUp() override {
        FocusGuard::SetUp();
        tree.reset(new Tree);
        // The map's keys are the tree's addresses, which stay valid until TearDown.
        names = {{&root(), "root"}, {&tree->menu, "menu"}, {&tree->panel, "panel"}, {&tree->b1, "b1"},
                 {&tree->label, "label"}, {&tree->b2, "b2"}, {&tree->b3, "b3"}};
    }
    void TearDown() override {
        tree.reset();
        FocusGuard::TearDown();
    }
    Component& root() { return tree->root; }
    std::string Focused() {
        Component* f = Component::GetFocused();
        // Shows "none" when no component holds the focus.
        return f ? names[f] : "none";
    }

    std::unique_ptr<Tree> tree;
    std::map<Component*, std::string> names;
};

TEST_F(RenderFocusTest, SetFocusOffersChildrenFirstInEitherDirection) {
    // On a container, SetFocus offers the focus to the children first, in order, so the first
    // button wins. With the second argument false, they are tried from the last, reaching b3.
    EXPECT_TRUE(root().SetFocus(true, true));
    EXPECT_EQ(Focused(), "b1");
    EXPECT_TRUE(root().SetFocus(true, false));
    EXPECT_EQ(Focused(), "b3");
    EXPECT_TRUE(tree->b3.IsFocused());
    EXPECT_TRUE(tree->panel.ContainsFocus());
    EXPECT_TRUE(root().ContainsFocus());
    EXPECT_FALSE(tree->menu.ContainsFocus());

    // Taking the focus away works only on its holder. b1's call fails and leaves b3 focused; b3's
    // call clears it.
    EXPECT_FALSE(tree->b1.SetFocus(false)) << "b1 does not hold it";
    EXPECT_EQ(Focused(), "b3");
    EXPECT_TRUE(tree->b3.SetFocus(false));
    EXPECT_EQ(Focused(), "none");
}

TEST_F(RenderFocusTest, LabelsNeverTakeFocusPlainComponentsDoWhenNoChildCan) {
    // A plain component takes the focus itself only when no child can, as with group, whose only
    // child is a label.
    EXPECT_FALSE(tree->label.SetFocus(true));
    Component group;
    Label only;
    group.AddChild(&only);
    EXPECT_TRUE(group.SetFocus(true));
    EXPECT_TRUE(group.IsFocused());
    EXPECT_TRUE(tree->panel.SetFocus(true)) << "panel's button before the panel itself";
    EXPECT_EQ(Focused(), "b3");
    group.SetVisible(false);
    EXPECT_FALSE(group.SetFocus(true)) << "hidden";
}

// Each case sets the global focus directly and moves once. Traversal runs over focusable leaves in
// tree order, skipping the label and wrapping at either end.
TEST_F(RenderFocusTest, TraversalVisitsFocusableLeavesAndWraps) {
    struct Case {
        const char* from;
        bool forward;
        const char* to;
    };
    const Case cases[] = {
        {"b1", true, "b2"}, // the label is skipped
        {"b2", true, "b3"},
        {"b3", true, "b1"}, // wraps to the first
        {"b1", false, "b3"}, // wraps to the last
        {"b3", false, "b2"},
        {"b2", false, "b1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.from << (c.forward ? " forward" : " back"));
        for (auto& entry : names)
            if (entry.second == c.from)
                FocusedComponent = entry.first;
        Component::MoveFocus(c.forward);
        EXPECT_EQ(Focused(), c.to);
    }
}

TEST_F(RenderFocusTest, TraversalSkipsDisabledButtonsAndNeedsAFocus) {
    // Without a current focus, MoveFocus does nothing.
    Component::MoveFocus(true);
    EXPECT_EQ(Focused(), "none") << "nothing to move without a focus";

    // A disabled button reports CanFocus false and is passed over, so b1 moves straight to b3.
    tree->b2.SetEnabled(false);
    EXPECT_FALSE(tree->b2.CanFocus());
    ASSERT_TRUE(tree->b1.SetFocus(true));
    Component::MoveFocus(true);
    EXPECT_EQ(Focused(), "b3");
}

TEST_F(RenderFocusTest, HidingTheFocusedButtonMovesTheFocusOn) {
    // Hiding the focused component moves the focus on, as a forward MoveFocus would.
    ASSERT_TRUE(tree->b1.SetFocus(true));
    tree->b1.SetVisible(false);
    EXPECT_EQ(Focused(), "b2");

    ASSERT_TRUE(tree->b3.SetFocus(true));
    tree->b3.SetVisible(false);
    EXPECT_EQ(Focused(), "b2") << "nothing follows b3: wraps to the first focusable";

    tree->b1.SetVisible(true);
    ASSERT_TRUE(tree->b2.SetFocus(true));
    tree->menu.SetVisible(false); // the focus is inside the hidden group
    EXPECT_NE(Focused(), "b2");
}

TEST_F(RenderFocusTest, DestroyedComponentDoesNotStayFocused) {
    {
        Button temporary;
        ASSERT_TRUE(temporary.SetFocus(true));
    }
    EXPECT_EQ(Component::GetFocused(), nullptr);
}

// Drawing, against the recording device.
class RenderWidgetDrawTest : public RenderFixture {
protected:
    // The global focus is cleared before the leak check.
    void TearDown() override {
        FocusedComponent = nullptr;
        RenderFixture::TearDown();
    }
    // Picks out the logged widget calls of one kind, in call order.
    std::vector<RecordingDevice::Widget> Ops(const char* op) {
        std::vector<RecordingDevice::Widget> out;
        for (const auto& w : Device->WidgetCalls)
            if (w.op == op)
                out.push_back(w);
        return out;
    }
    // The returned Ptr adopts the texture's initial reference.
    Ptr<Texture> MakeTexture(int w, int h) { return *Device->CreateTexture(Texture_RGBA, w, h, nullptr, 1); }
};

TEST_F(RenderWidgetDrawTest, LabelDrawsBackgroundThenCentredText) {
    Label label;
    // The rect is (left, top, width, height), so (1, 2, 4, 3) reaches right 5 and bottom 5.
    // Centring puts the text's middle at the rect's middle: left 1 + 4/2 - w/2 and top 2 + 3/2 -
    // h/2.
    label.SetRect(1, 2, 4, 3);
    label.SetFont(&DefaultFont, 0.5f);
    label.SetText("Hello");
    label.SetBackgroundColor(Color(1, 2, 3, 4));
    label.SetCentered(true, true);
    const Matrix4f view = Matrix4f::Translation(0, 0, -1);
    label.Draw(Device, &view);

    ASSERT_EQ(Device->WidgetCalls.size(), 2u);
    const auto& bg = Device->WidgetCalls[0];
    EXPECT_EQ(bg.op, "FillRect");
    EXPECT_FLOAT_EQ(bg.left, 1);
    EXPECT_FLOAT_EQ(bg.top, 2);
    EXPECT_FLOAT_EQ(bg.right, 5);
    EXPECT_FLOAT_EQ(bg.bottom, 5);
    EXPECT_EQ(bg.view, &view);

    float size[2];
    MeasureText(&DefaultFont, "Hello", 0.5f, size);
    const auto& text = Device->WidgetCalls[1];
    EXPECT_EQ(text.op, "RenderText");
    EXPECT_EQ(text.text, "Hello");
    EXPECT_FLOAT_EQ(text.left, 1 + 2 - size[0] / 2);
    EXPECT_FLOAT_EQ(text.top, 2 + 1.5f - size[1] / 2);
    EXPECT_FLOAT_EQ(text.size, 0.5f);
    // Text defaults to opaque white.
    EXPECT_EQ(Packed(text.c), Packed(Color(255, 255, 255, 255)));
    EXPECT_EQ(text.view, &view);
}

TEST_F(RenderWidgetDrawTest, LabelDefaultsOffsetsAndImage) {
    // A new label reads "text" and has a background of alpha 0, so only the text is drawn, moved
    // by the offset to (1.25, 2.5).
    Label label;
    EXPECT_STREQ(label.GetText(), "text");
    EXPECT_EQ(label.GetKind(), Component::Kind_Label);
    label.SetRect(1, 2, 4, 3);
    label.SetFont(&DefaultFont, 1);
    label.SetTextOffset(0.25f, 0.5f);
    label.Draw(Device, nullptr);
    ASSERT_EQ(Device->WidgetCalls.size(), 1u) << "no background without alpha";
    EXPECT_FLOAT_EQ(Device->WidgetCalls[0].left, 1.25f);
    EXPECT_FLOAT_EQ(Device->WidgetCalls[0].top, 2.5f);

    Device->WidgetCalls.clear();
    Ptr<Texture> picture = MakeTexture(16, 16);
    // With an image, the label draws a single textured rectangle over its whole rect at full
    // alpha. The shader indices are compared as recorded.
    label.SetImage(Device, picture);
    label.Draw(Device, nullptr);
    ASSERT_EQ(Device->WidgetCalls.size(), 1u) << "an image replaces background and text";
    const auto& image = Device->WidgetCalls[0];
    EXPECT_EQ(image.op, "RenderFillRect");
    EXPECT_EQ(image.alpha, 255);
    EXPECT_FLOAT_EQ(image.right, 5);
    EXPECT_FLOAT_EQ(image.bottom, 5);
    EXPECT_EQ(FillShaderIndex(image.fill, Shader_Fragment), 4);
    EXPECT_EQ(FillShaderIndex(image.fill, Shader_Vertex), 1);
    EXPECT_EQ(image.fill->GetTexture(0, Shader_Fragment), picture.GetPtr());
}

TEST_F(RenderWidgetDrawTest, DrawTreeSkipsHiddenSubtrees) {
    Component root, shown, hidden;
    Label a, b, c;
    for (Label* l : {&a, &b, &c})
        l->SetFont(&DefaultFont, 1);
    a.SetText("a");
    b.SetText("b");
    c.SetText("c");
    root.AddChild(&shown);
    root.AddChild(&hidden);
    shown.AddChild(&a);
    shown.AddChild(&b);
    hidden.AddChild(&c);
    hidden.SetVisible(false);
    // DrawTree draws the visible subtrees in child order and skips everything under a hidden
    // component.
    root.DrawTree(Device, nullptr);
    std::vector<std::string> texts;
    for (const auto& w : Ops("RenderText"))
        texts.push_back(w.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"a", "b"}));
}

TEST_F(RenderWidgetDrawTest, ButtonColoursAndImageFollowFocusAndFade) {
    const Color bg(100, 0, 0, 255), hoverBg(200, 100, 0, 255);
    const Color text(255, 255, 255, 255), hoverText(0, 0, 0, 255);
    Ptr<Texture> normal = MakeTexture(64, 32), focused = MakeTexture(64, 32);

    struct Case {
        bool focus;
        double fade;
        Color top, bottom;
        const Texture* image;
        int alpha;
        Color textColor;
    };
    // Focused, the gradient top moves from bg at fade 0 to hoverBg at 1, reaching (150, 50, 0) at
    // 0.5. Image alpha goes from 128 to 255 (191 at 0.5), and the text from white to black (127 at
    // 0.5). The bottom is a third of bg unfocused and of hoverBg focused, whatever the fade.
    const Case cases[] = {
        {false, 1.0, bg, Color(33, 0, 0, 255), normal, 255, text},
        {true, 0.0, bg, Color(66, 33, 0, 255), focused, 128, text},
        {true, 1.0, hoverBg, Color(66, 33, 0, 255), focused, 255, hoverText},
        {true, 0.5, Color(150, 50, 0, 255), Color(66, 33, 0, 255), focused, 191, Color(127, 127, 127, 255)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "focus " << c.focus << " fade " << c.fade);
        Button button;
        button.SetRect(1, 1, 8, 2);
        button.SetFont(&DefaultFont, 1);
        button.SetText("OK");
        button.SetBackgroundColor(bg);
        button.SetTextColor(text);
        button.SetHoverColors(hoverBg, hoverText);
        button.SetImages(Device, normal, focused);
        button.SetHoverFade(c.fade);
        if (c.focus) {
            ASSERT_TRUE(button.SetFocus(true));
        }
        Device->WidgetCalls.clear();
        button.Draw(Device, nullptr);

        ASSERT_EQ(Device->WidgetCalls.size(), 3u);
        const auto& back = Device->WidgetCalls[0];
        EXPECT_EQ(back.op, "FillGradientRect");
        EXPECT_EQ(Packed(back.c), Packed(c.top));
        EXPECT_EQ(Packed(back.c2), Packed(c.bottom));

        const auto& image = Device->WidgetCalls[1];
        EXPECT_EQ(image.op, "RenderFillRect");
        EXPECT_EQ(image.fill->GetTexture(0, Shader_Fragment), c.image);
        EXPECT_EQ(FillShaderIndex(image.fill, Shader_Fragment), 2);
        EXPECT_EQ(image.alpha, c.alpha);
        EXPECT_EQ(image.view, nullptr);
        EXPECT_FLOAT_EQ(image.left, 1);
        EXPECT_FLOAT_EQ(image.right, 1 + 4) << "as wide as the picture's aspect at the button's height";

        const auto& label = Device->WidgetCalls[2];
        EXPECT_EQ(label.op, "RenderText");
        EXPECT_EQ(Packed(label.c), Packed(c.textColor));
        float size[2];
        MeasureText(&DefaultFont, "OK", 1, size);
        // The 64 x 32 picture at height 2 is 4 wide. The text is centred in the remaining 4 units
        // from x = 5, so its centre sits at 7.
        EXPECT_FLOAT_EQ(label.left, (8 - 4) * 0.5f + 1 - size[0] * 0.5f + 4);
        EXPECT_FLOAT_EQ(label.top, 1 + 1 - size[1] * 0.5f);
        // Focus is dropped before the button leaves scope, so the next case starts unfocused.
        button.SetFocus(false);
    }
}

TEST_F(RenderWidgetDrawTest, ButtonWithoutGradientOrHoverBackgroundAndUnderline) {
    Button button;
    EXPECT_EQ(button.GetKind(), Component::Kind_Button);
    EXPECT_TRUE(button.CanFocus());
    button.SetRect(0, 0, 4, 1);
    button.SetFont(&DefaultFont, 0.5f);
    button.SetBackgroundColor(Color(90, 60, 30, 255));
    // With the gradient off, the background is a flat FillRect in the background colour, drawn
    // under the same view.
    button.SetGradient(false);
    button.SetUnderline(true);
    const Matrix4f view = Matrix4f::Scaling(3, 3, 3);
    button.Draw(Device, &view);

    auto rects = Ops("FillRect");
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_EQ(Packed(rects[0].c), Packed(Color(90, 60, 30, 255)));
    EXPECT_EQ(rects[0].view, &view);
    const auto text = Ops("RenderText");
    ASSERT_EQ(text.size(), 1u);
    float size[2];
    MeasureText(&DefaultFont, "text", 0.5f, size);
    // The underline runs under the measured text, from its left to left + width. It starts at the
    // text's bottom, is 0.05 thick and uses the text's colour.
    const auto& line = rects[1];
    EXPECT_FLOAT_EQ(line.left, text[0].left);
    EXPECT_FLOAT_EQ(line.top, text[0].top + size[1]);
    EXPECT_FLOAT_EQ(line.right, text[0].left + size[0]);
    EXPECT_FLOAT_EQ(line.bottom, text[0].top + size[1] + 0.05f);
    EXPECT_EQ(Packed(line.c), Packed(text[0].c));

    // Focused with a hover background of alpha 0: no background at all.
    Device->WidgetCalls.clear();
    ASSERT_TRUE(button.SetFocus(true));
    button.Draw(Device, &view);
    EXPECT_EQ(Ops("FillRect").size(), 1u) << "only the underline";
    EXPECT_TRUE(Ops("FillGradientRect").empty());
}

TEST_F(RenderWidgetDrawTest, ButtonImageFallbacks) {
    Ptr<Texture> normal = MakeTexture(10, 10);
    Button button;
    button.SetRect(0, 0, 2, 1);
    button.SetFont(&DefaultFont, 1);
    button.SetImages(Device, normal);
    ASSERT_TRUE(button.SetFocus(true));
    button.SetHoverFade(1.0);
    button.Draw(Device, nullptr);
    auto images = Ops("RenderFillRect");
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].fill->GetTexture(0, Shader_Fragment), normal.GetPtr())
        << "without a focused image the normal one is used";
    // Height 1 and a square picture make the image 1 wide.
    EXPECT_FLOAT_EQ(images[0].right, 1);

    // A label image on a button replaces everything else.
    Device->WidgetCalls.clear();
    // An image set on the button draws one rectangle across the full width of 2.
    button.SetImage(Device, normal);
    const Matrix4f view = Matrix4f::Translation(1, 0, 0);
    button.Draw(Device, &view);
    ASSERT_EQ(Device->WidgetCalls.size(), 1u);
    EXPECT_EQ(Device->WidgetCalls[0].op, "RenderFillRect");
    EXPECT_EQ(Device->WidgetCalls[0].view, nullptr);
    EXPECT_FLOAT_EQ(Device->WidgetCalls[0].right, 2);
}

} // namespace
