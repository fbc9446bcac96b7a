/*
 * Drawing walks the node tree depth first. Scene::Render refreshes the lighting and hands it over.
 * Each Container multiplies its parent matrix by its own and passes the result down, and each
 * visible Model sends parent x local to the device.
 */
#include "Render/Render_Scene.h"

#include "Render/Render_Device.h"


namespace TAV { namespace Render {

const Matrix4f& Node::GetMatrix() const {
    // The matrix is rebuilt only after a setter has cleared MatCurrent, so a matrix given through
    // SetMatrix lasts until Pos or Rot change.
    if (!MatCurrent) {
        Mat = Matrix4f::Translation(Pos) * Matrix4f(Rot);
        MatCurrent = true;
    }
    return Mat;
}

Model::~Model() {
    IndexBuffer.Clear();
    VertexBuffer.Clear();
    pFill.Clear();
}

void Model::ReleaseBuffers() {
    VertexBuffer.Clear();
    IndexBuffer.Clear();
}

void Model::Render(const Matrix4f& parent, RenderDevice* device) {
    if (!Visible || !device)
        return;
    GpuEventScope scope(device, "Model_Render");
    device->RenderModel(parent * GetMatrix(), this);
}

UInt16 Model::AddVertex(const Vertex& v) {
    // The index is taken before the push, so it equals the new vertex's position.
    UInt16 index = UInt16(Vertices.GetSize());
    Vertices.PushBack(v);
    return index;
}

void Model::AddTriangle(UInt16 a, UInt16 b, UInt16 c) {
    Indices.PushBack(a);
    Indices.PushBack(b);
    Indices.PushBack(c);
}

void Model::AddLine(UInt16 a, UInt16 b) {
    Indices.PushBack(a);
    Indices.PushBack(b);
}

Container::~Container() {
    Clear();
}

void Container::ReleaseBuffers() {
    for (Ptr<Node>& node : Nodes)
        if (node)
            node->ReleaseBuffers();
}

void Container::Render(const Matrix4f& parent, RenderDevice* device) {
    // The combined matrix is computed once and shared by all children.
    Matrix4f m = parent * GetMatrix();
    for (UPInt i = 0; i < Nodes.GetSize(); ++i)
        if (Nodes[i])
            Nodes[i]->Render(m, device);
}

void Container::Add(Node* node) {
    Nodes.PushBack(Ptr<Node>(node));
}

void Container::Clear() {
    // Children are released from the last to the first.
    Nodes.Clear();
}

void Scene::Render(RenderDevice* device, const Matrix4f& view) {
    if (!device)
        return;
    GpuEventScope scope(device, "Scene_Render");
    // Lights move to view space before any model is drawn, so every model this frame sees the same
    // positions.
    Lighting.Update(view, LightPos);
    device->SetLighting(&Lighting);
    World.Render(view, device);
}

}} // namespace TAV::Render
