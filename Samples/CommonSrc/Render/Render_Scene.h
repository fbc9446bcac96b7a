#pragma once
// The scene graph: nodes with a position and orientation, models that own
// their vertices and indices, containers of child nodes, and a scene that
// adds lights.

#include "Foundation/TAV_Array.h"
#include "Foundation/TAV_Color.h"
#include "Foundation/TAV_Math.h"
#include "Foundation/TAV_RefCount.h"
#include "Foundation/TAV_Types.h"
#include "Render/Render_Fill.h"
#include "Render/Render_Lighting.h"
#include "Render/Render_Resources.h"
#include "Render/Render_Types.h"
#include "Render/Render_Vertex.h"

namespace TAV { namespace Render {

class RenderDevice;

class Node : public RefCountBase<Node> {
public:
    Node() = default;
    virtual ~Node() = default;

    virtual NodeType GetType() const { return Node_Plain; }
    // Drops the device buffers the node holds; they are re-created when next drawn.
    virtual void ReleaseBuffers() {}
    virtual void Render(const Matrix4f& parent, RenderDevice* device) {
        (void)parent;
        (void)device;
    }

    const Vector3f& GetPosition() const { return Pos; }
    const Quatf& GetOrientation() const { return Rot; }
    void SetPosition(const Vector3f& p) {
        Pos = p;
        MatCurrent = false;
    }
    void SetOrientation(const Quatf& q) {
        Rot = q;
        MatCurrent = false;
    }
    void Move(const Vector3f& delta) {
        Pos += delta;
        MatCurrent = false;
    }

    // The local matrix T x R: rotated first, then moved.
    const Matrix4f& GetMatrix() const;
    // Uses m as the local matrix until the position or orientation changes.
    void SetMatrix(const Matrix4f& m) {
        Mat = m;
        MatCurrent = true;
    }

protected:
    Vector3f Pos;
    Quatf Rot;
    mutable Matrix4f Mat;
    mutable bool MatCurrent = true;
};

class Model : public Node {
public:
    static constexpr UPInt MaxVertices = 65536; // 16-bit indices

    explicit Model(PrimitiveType prim = Prim_Triangles) : Type(prim) {}
    ~Model() override;

    NodeType GetType() const override { return Node_Model; }
    void ReleaseBuffers() override;
    void Render(const Matrix4f& parent, RenderDevice* device) override;

    // Returns the new vertex's index.
    UInt16 AddVertex(const Vertex& v);
    void AddTriangle(UInt16 a, UInt16 b, UInt16 c);
    void AddLine(UInt16 a, UInt16 b);

    Fill* GetFill() const { return pFill; }
    void SetFill(Fill* fill) { pFill = fill; }
    bool IsVisible() const { return Visible; }
    void SetVisible(bool visible) { Visible = visible; }

    // Appends an axis-aligned box of 24 vertices and 36 indices with one
    // colour, real normals and the coordinates as texture coordinates.
    void AddBox(Color c, float x1, float y1, float z1, float x2, float y2, float z2);
    // Appends a box of 24 vertices and 36 indices around a centre.
    void AddSolidBox(Color c, const Vector3f& centre, const Vector3f& size);

    // Factories: each returns a new model with one reference for the
    // caller, or null when the mesh would need more than MaxVertices.
    static Model* CreateBox(Color xColor, Color yColor, Color zColor, float x1, float x2, float y1, float y2,
                            float z1, float z2);
    static Model* CreateCone(Color c, int segments, const Vector3f& position, float height, float radius);
    static Model* CreateSphere(Color c, UInt16 segments, const Vector3f& position, float radius);
    static Model* CreateCylinder(Color c, int segments, const Vector3f& position, float height, float radius);
    static Model* CreateSolidBox(Color c, const Vector3f& position, const Vector3f& size);

    Array<Vertex> Vertices;
    Array<UInt16> Indices;
    PrimitiveType Type;
    Ptr<Fill> pFill;                // null: the device's default fill
    bool Visible = true;
    Ptr<Buffer> VertexBuffer;       // created by the device when first drawn
    Ptr<Buffer> IndexBuffer;
};

class Container : public Node {
public:
    Container() = default;
    ~Container() override;

    NodeType GetType() const override { return Node_Container; }
    void ReleaseBuffers() override;
    void Render(const Matrix4f& parent, RenderDevice* device) override;

    // Appends a reference to the child.
    void Add(Node* node);
    void Clear();
    const Array<Ptr<Node>>& GetNodes() const { return Nodes; }

    Array<Ptr<Node>> Nodes;
};

// A world container with up to eight lights. Not reference counted.
class Scene {
public:
    Scene() = default;

    void Render(RenderDevice* device, const Matrix4f& view);

    Container World;
    Vector3f LightPos[LightingParams::MaxLights];
    LightingParams Lighting;
};

// A line grid over two axis vectors: lines at -countB..countB along B
// spanning A x countA, then lines at -countA..countA along A spanning
// B x countB; every majorStep-th line has the major colour. Null when the
// grid needs more than Model::MaxVertices vertices.
Model* CreateGridModel(int countA, int countB, int majorStep, Color minorColor, Color majorColor,
                       const Vector3f& axisA, const Vector3f& axisB);

}} // namespace TAV::Render
