#pragma once
// A convex volume bounded by planes, with point and ray tests.

#include "Foundation/TAV_Array.h"
#include "Foundation/TAV_Math.h"

namespace TAV { namespace Render {

// The points p with N . p + D <= 0 lie on the inner side.
struct CollisionPlane {
    Vector3f N;
    float D = 0;

    CollisionPlane() = default;
    CollisionPlane(const Vector3f& n, float d) : N(n), D(d) {}
    float Distance(const Vector3f& p) const { return N.Dot(p) + D; }
};

class CollisionModel {
public:
    void AddPlane(const CollisionPlane& plane) { Planes.PushBack(plane); }

    bool TestPoint(const Vector3f& p) const;
    // Casts a ray of length *length from origin. On a hit, *length becomes
    // the distance to the surface (less a 0.05 margin, not below 0) and
    // *hitPlane, when given, the plane hit. An origin already inside hits
    // at length 0 with the first plane. The end point must lie inside.
    bool TestRay(const Vector3f& origin, const Vector3f& direction, float* length,
                 CollisionPlane* hitPlane = nullptr) const;

    Array<CollisionPlane> Planes;
};

}} // namespace TAV::Render
