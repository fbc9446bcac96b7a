/*
 * Implements the two tests over the plane list. A point is inside when no plane puts it on the
 * outer side, so a model with no planes contains every point. The ray test finds the face through
 * which the ray enters and interpolates linearly along it to get the hit distance.
 */
#include "Render/Render_Collision.h"

namespace TAV { namespace Render {

bool CollisionModel::TestPoint(const Vector3f& p) const {
    // A point exactly on a plane, at distance 0, counts as inside.
    for (const CollisionPlane& plane : Planes)
        if (plane.Distance(p) > 0)
            return false;
    return true;
}

bool CollisionModel::TestRay(const Vector3f& origin, const Vector3f& direction, float* length,
                             CollisionPlane* hitPlane) const {
    if (!length || Planes.IsEmpty())
        return false;
    if (TestPoint(origin)) {
        *length = 0;
        if (hitPlane)
            *hitPlane = Planes[0];
        return true;
    }
    const Vector3f end = origin + direction * *length;
    if (!TestPoint(end))
        return false;

    // The plane crossed last: origin outside it, end value closest to zero.
    const CollisionPlane* best = nullptr;
    float bestT = 0, bestE = 0;
    // Only planes the origin lies outside of are candidates. With the end inside, every end
    // distance is at most 0, and the largest one marks the face crossed last, where the ray enters
    // the convex volume.
    for (const CollisionPlane& plane : Planes) {
        const float t = plane.Distance(origin);
        if (t <= 0)
            continue;
        const float e = plane.Distance(end);
        if (!best || e > bestE) {
            best = &plane;
            bestT = t;
            bestE = e;
        }
    }
    if (!best)
        return false;
    // For example, length 10, t 2 and e -3 give 10 * 2 / 5 = 4, less the margin: 3.95.
    float hit = *length * bestT / (bestT - bestE) - 0.05f;
    *length = hit > 0 ? hit : 0;
    if (hitPlane)
        *hitPlane = *best;
    return true;
}

}} // namespace TAV::Render
