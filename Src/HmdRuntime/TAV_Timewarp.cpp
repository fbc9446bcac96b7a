#include "HmdRuntime/TAV_Timewarp.h"

#include "HmdRuntime/TAV_TrackingStateReader.h"

namespace TAV {

// With a global shutter the whole panel lights at once, so all four times are mid-frame, e.g. s =
// 10, d = 0.011 gives 10.0055. Every rolling shutter sweeps the whole frame, so both eyes run from
// s to s + d.
void EyeTimewarpTimes(ShutterType shutter, double s, double d, double left[2], double right[2])
{
    switch (shutter)
    {
    case Shutter_Global:
        left[0] = left[1] = right[0] = right[1] = s + d / 2;
        break;
    case Shutter_RollingTopToBottom:
    case Shutter_RollingLeftToRight:
    case Shutter_RollingRightToLeft:
        left[0] = right[0] = s;
        left[1] = right[1] = s + d;
        break;
    default:
        break;
    }
}

void EyeRenderTimes(ShutterType shutter, double s, double d, double* left, double* right)
{
    switch (shutter)
    {
    case Shutter_Global:
    case Shutter_RollingTopToBottom:
        *left = *right = s + d / 2;
        break;
    case Shutter_RollingLeftToRight:
        *left = s + d / 4;
        *right = s + 3 * d / 4;
        break;
    case Shutter_RollingRightToLeft:
        *left = s + 3 * d / 4;
        *right = s + d / 4;
        break;
    default:
        break;
    }
}

Matrix4f TimewarpMatrix(const Pose<float>& a, const Pose<float>& b, const Vector3<float>& offset)
{
    // The rotation part is the product a x b, spelled out from the quaternion's components. The
    // translation is b's plus a's own plus the offset turned by a's rotation.
    const Quat<float> q = a.Rotation * b.Rotation;
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    const float ww = w * w, xx = x * x, yy = y * y, zz = z * z;
    const Vector3<float> p = b.Translation + a.Rotation.Rotate(offset) + a.Translation;
    // The x axis is mirrored on both sides: the entries that mix x with y or
    // z change sign.
    return Matrix4f(ww + xx - yy - zz, -2 * (x * y - w * z), -2 * (x * z + w * y), p.x,
                    -2 * (x * y + w * z), ww - xx + yy - zz, 2 * (y * z - w * x), -p.y,
                    -2 * (x * z - w * y), 2 * (y * z + w * x), ww - xx - yy + zz, -p.z,
                    0, 0, 0, 1);
}

Matrix4f OrientationTimewarpMatrix(const Quat<float>& a, const Quat<float>& b)
{
    // Zero translations and offset leave a pure rotation with an all-zero translation column.
    return TimewarpMatrix(Pose<float>(a, Vector3<float>()), Pose<float>(b, Vector3<float>()), Vector3<float>());
}

bool TimewarpMatricesFromTracking(const Quat<float>& renderOrientation, const TrackingStateReader& reader,
                                  double startTime, double endTime, Matrix4f matrices[2], double* sampleTime)
{
    TrackingState start, end;
    // The || stops at the first failed prediction, so the end state is not requested when the
    // start one fails. Either failure gives the identity pair, which leaves the image unwarped.
    if (!reader.PredictStateAtTime(start, startTime) || !reader.PredictStateAtTime(end, endTime))
    {
        matrices[0] = Matrix4f::Identity();
        matrices[1] = Matrix4f::Identity();
        if (sampleTime)
            *sampleTime = 0;
        return false;
    }
    // For a unit quaternion the conjugate is the inverse. Composing it with each predicted
    // orientation gives the rotation from the rendered head pose to the predicted one.
    const Quat<float> e = renderOrientation.Conj();
    matrices[0] = OrientationTimewarpMatrix(e, start.Head.ThePose.Rotation);
    matrices[1] = OrientationTimewarpMatrix(e, end.Head.ThePose.Rotation);
    if (sampleTime)
        *sampleTime = start.Sensors.TimeInSeconds;
    return true;
}

} // namespace TAV
