/*
 * Geometry value templates where each type builds on the one before: Math<T> supplies per-type
 * constants and tolerance, Vector2 and Vector3 do component arithmetic, Quat rotates a Vector3,
 * and Pose pairs a Quat with a Vector3 translation. Pose::Transform rotates and then translates,
 * so composing poses and inverting them follows that order. Matrix4f is a row-major float 4 x 4
 * that can be built from a Quat or a Pose. The static asserts fix the byte sizes of the float
 * types because they are exchanged by memory layout.
 */
#pragma once
// Small geometry value types. Units: metres, radians, seconds.
// Matrices are row-major (M[row][column]) and act on column vectors,
// p' = M p, with a rigid transform's translation in the last column.
// A pose applies its rotation first, then its translation.

#include "Foundation/TAV_Color.h"
#include "Foundation/TAV_Types.h"

#include <cmath>

namespace TAV {

// The primary template has no body, so only types with a specialization (float and double here)
// can use DegreeToRad, RadToDegree, Angle or the Quat tolerance test.
template <class T>
struct Math;

template <>
struct Math<float> {
  // Each float constant is the double value rounded to float precision, so TwoPi is not exactly 2
  // * Pi computed in float.
  static constexpr float Pi = 3.1415927f;
  static constexpr float TwoPi = 6.2831855f;
  static constexpr float PiOver2 = 1.5707964f;
  static constexpr float DegreeToRadFactor = 3.1415927f / 180.0f;
  static constexpr float RadToDegreeFactor = 180.0f / 3.1415927f;
  // Used by Quat::IsNormalized scaled by 10, which gives a window of 1e-4 on the squared length.
  static constexpr float Tolerance = 1e-5f;
};

template <>
struct Math<double> {
  static constexpr double Pi = 3.14159265358979323846;
  static constexpr double TwoPi = 2.0 * 3.14159265358979323846;
  static constexpr double PiOver2 = 0.5 * 3.14159265358979323846;
  static constexpr double DegreeToRadFactor = 3.14159265358979323846 / 180.0;
  static constexpr double RadToDegreeFactor = 180.0 / 3.14159265358979323846;
  // Times 10 in IsNormalized gives 1e-11 on the squared length for double quaternions.
  static constexpr double Tolerance = 1e-12;
};

// Example: DegreeToRad(90.0f) = 90 * 0.017453292 = 1.5707964f, equal to PiOver2.
template <class T>
inline T DegreeToRad(T degrees) { return degrees * Math<T>::DegreeToRadFactor; }
template <class T>
inline T RadToDegree(T radians) { return radians * Math<T>::RadToDegreeFactor; }

template <class T>
struct Angle {
  // Angles in [-Pi, Pi] stay; others are taken modulo 2 Pi, then moved by
  // 2 Pi once when still outside.
  static T Normalize(T a) {
    // Both ends are kept: Pi and -Pi return unchanged. Example: 7 is above Pi, fmod(7, 2 Pi) =
    // 0.7168 is in range; 5 gives fmod 5, still above Pi, so 5 - 6.2832 = -1.2832.
    if (a >= -Math<T>::Pi && a <= Math<T>::Pi)
      return a;
    // fmod keeps the sign of its first argument: -4 gives -4, which is below -Pi and becomes -4 +
    // 6.2832 = 2.2832.
    a = std::fmod(a, Math<T>::TwoPi);
    if (a < -Math<T>::Pi)
      a += Math<T>::TwoPi;
    else if (a > Math<T>::Pi)
      a -= Math<T>::TwoPi;
    return a;
  }
};

// ---------------------------------------------------------------------------

template <class T>
struct Vector2 {
  T x = 0, y = 0;

  constexpr Vector2() = default;
  constexpr Vector2(T x_, T y_) : x(x_), y(y_) {}
  // Each component is converted with T(); from float to int this truncates toward zero, so (1.7f,
  // -1.7f) becomes (1, -1).
  template <class U>
  explicit constexpr Vector2(const Vector2<U>& o) : x(T(o.x)), y(T(o.y)) {}

  constexpr Vector2 operator+(const Vector2& b) const { return Vector2(x + b.x, y + b.y); }
  constexpr Vector2 operator-(const Vector2& b) const { return Vector2(x - b.x, y - b.y); }
  constexpr Vector2 operator-() const { return Vector2(-x, -y); }
  constexpr Vector2 operator*(T s) const { return Vector2(x * s, y * s); }
  // For integer T this is integer division, so Vector2i(5, -5) / 2 is (2, -2).
  constexpr Vector2 operator/(T s) const { return Vector2(x / s, y / s); }
  Vector2& operator+=(const Vector2& b) { x += b.x; y += b.y; return *this; }
  Vector2& operator-=(const Vector2& b) { x -= b.x; y -= b.y; return *this; }
  Vector2& operator*=(T s) { x *= s; y *= s; return *this; }
  Vector2& operator/=(T s) { x /= s; y /= s; return *this; }
  constexpr bool operator==(const Vector2& b) const { return x == b.x && y == b.y; }
  constexpr bool operator!=(const Vector2& b) const { return !(*this == b); }

  // Component-wise product.
  constexpr Vector2 EntrywiseMultiply(const Vector2& b) const { return Vector2(x * b.x, y * b.y); }
  constexpr T Dot(const Vector2& b) const { return x * b.x + y * b.y; }
  constexpr T LengthSq() const { return x * x + y * y; }
  // For integer T the double square root is truncated on return: Vector2i(1, 1) has length 1.
  T Length() const { return std::sqrt(LengthSq()); }
  Vector2 Normalized() const {
    T l = Length();
    // A zero vector is returned as is rather than divided by zero.
    return l > T(0) ? *this / l : *this;
  }
};

// T is deduced from both arguments, so the scalar must already have type T: 2.0f * v compiles for
// Vector2f, but 2 * v does not.
template <class T>
constexpr Vector2<T> operator*(T s, const Vector2<T>& v) { return v * s; }

template <class T>
struct Vector3 {
  T x = 0, y = 0, z = 0;

  constexpr Vector3() = default;
  constexpr Vector3(T x_, T y_, T z_) : x(x_), y(y_), z(z_) {}
  template <class U>
  explicit constexpr Vector3(const Vector3<U>& o) : x(T(o.x)), y(T(o.y)), z(T(o.z)) {}

  constexpr Vector3 operator+(const Vector3& b) const { return Vector3(x + b.x, y + b.y, z + b.z); }
  constexpr Vector3 operator-(const Vector3& b) const { return Vector3(x - b.x, y - b.y, z - b.z); }
  constexpr Vector3 operator-() const { return Vector3(-x, -y, -z); }
  constexpr Vector3 operator*(T s) const { return Vector3(x * s, y * s, z * s); }
  constexpr Vector3 operator/(T s) const { return Vector3(x / s, y / s, z / s); }
  Vector3& operator+=(const Vector3& b) { x += b.x; y += b.y; z += b.z; return *this; }
  Vector3& operator-=(const Vector3& b) { x -= b.x; y -= b.y; z -= b.z; return *this; }
  Vector3& operator*=(T s) { x *= s; y *= s; z *= s; return *this; }
  Vector3& operator/=(T s) { x /= s; y /= s; z /= s; return *this; }
  constexpr bool operator==(const Vector3& b) const { return x == b.x && y == b.y && z == b.z; }
  constexpr bool operator!=(const Vector3& b) const { return !(*this == b); }

  // Index 0 gives x, 1 gives y, and every other value, including negative ones, gives z.
  T& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
  const T& operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }

  constexpr Vector3 EntrywiseMultiply(const Vector3& b) const { return Vector3(x * b.x, y * b.y, z * b.z); }
  constexpr T Dot(const Vector3& b) const { return x * b.x + y * b.y + z * b.z; }
  constexpr Vector3 Cross(const Vector3& b) const {
    // Right-handed: (1,0,0) x (0,1,0) = (0*0 - 0*1, 0*0 - 1*0, 1*1 - 0*0) = (0,0,1).
    return Vector3(y * b.z - z * b.y, z * b.x - x * b.z, x * b.y - y * b.x);
  }
  constexpr T LengthSq() const { return x * x + y * y + z * z; }
  T Length() const { return std::sqrt(LengthSq()); }
  T Distance(const Vector3& b) const { return (*this - b).Length(); }
  Vector3 Normalized() const {
    T l = Length();
    return l > T(0) ? *this / l : *this;
  }
  void Normalize() { *this = Normalized(); }
};

template <class T>
constexpr Vector3<T> operator*(T s, const Vector3<T>& v) { return v * s; }

template <class T>
struct Quat {
  // w defaults to 1, so a default-constructed Quat is the identity rotation.
  T x = 0, y = 0, z = 0, w = 1;

  constexpr Quat() = default;
  constexpr Quat(T x_, T y_, T z_, T w_) : x(x_), y(y_), z(z_), w(w_) {}
  template <class U>
  explicit constexpr Quat(const Quat<U>& o) : x(T(o.x)), y(T(o.y)), z(T(o.z)), w(T(o.w)) {}
  // Right-handed rotation of angle radians about the axis.
  Quat(const Vector3<T>& axis, T angle) {
    // The axis need not be unit length. A zero axis stays zero, leaving only w = cos(angle/2).
    // Example: axis (0,0,1), angle Pi/2 gives s = sin(Pi/4), so the quaternion is (0, 0, 0.7071,
    // 0.7071).
    Vector3<T> n = axis.Normalized();
    T s = std::sin(angle / T(2));
    x = n.x * s;
    y = n.y * s;
    z = n.z * s;
    w = std::cos(angle / T(2));
  }

  static constexpr Quat Identity() { return Quat(); }

  constexpr bool operator==(const Quat& b) const { return x == b.x && y == b.y && z == b.z && w == b.w; }
  constexpr bool operator!=(const Quat& b) const { return !(*this == b); }

  // Hamilton product: (a * b) rotates by b first, then by a.
  constexpr Quat operator*(const Quat& b) const {
    // Follows from the Hamilton product: (a * b).Rotate(v) equals a.Rotate(b.Rotate(v)).
    return Quat(w * b.x + x * b.w + y * b.z - z * b.y,
                w * b.y - x * b.z + y * b.w + z * b.x,
                w * b.z + x * b.y - y * b.x + z * b.w,
                w * b.w - x * b.x - y * b.y - z * b.z);
  }
  constexpr Quat operator*(T s) const { return Quat(x * s, y * s, z * s, w * s); }
  constexpr Quat operator+(const Quat& b) const { return Quat(x + b.x, y + b.y, z + b.z, w + b.w); }
  constexpr Quat operator-() const { return Quat(-x, -y, -z, -w); }

  constexpr T Dot(const Quat& b) const { return x * b.x + y * b.y + z * b.z + w * b.w; }
  constexpr T LengthSq() const { return x * x + y * y + z * z + w * w; }
  T Length() const { return std::sqrt(LengthSq()); }
  constexpr Quat Conj() const { return Quat(-x, -y, -z, w); }
  // The inverse of a unit quaternion.
  constexpr Quat Inverted() const { return Conj(); }
  Quat Normalized() const {
    T l = Length();
    // Scales by the reciprocal of the length. A zero quaternion is returned unchanged.
    return l > T(0) ? *this * (T(1) / l) : *this;
  }
  void Normalize() { *this = Normalized(); }
  bool IsNormalized() const { return std::fabs(LengthSq() - T(1)) < Math<T>::Tolerance * 10; }

  // Rotates v by this unit quaternion (same result as its matrix).
  constexpr Vector3<T> Rotate(const Vector3<T>& v) const {
    // v' = v + 2w (q x v) + 2 q x (q x v)
    const Vector3<T> q(x, y, z);
    const Vector3<T> t = q.Cross(v) * T(2);
    // Valid for unit quaternions only. Example: q = (0,0,0.7071,0.7071) (90 degrees about z), v =
    // (1,0,0): q x v = (0,0.7071,0), t = (0,1.4142,0), t*w = (0,1,0), q x t = (-1,0,0), so v' =
    // (0,1,0).
    return v + t * w + q.Cross(t);
  }
  // Uses the conjugate, so it undoes Rotate only for a unit quaternion.
  constexpr Vector3<T> InverseRotate(const Vector3<T>& v) const { return Inverted().Rotate(v); }
};

template <class T>
struct Pose {
  // The members default to the identity rotation and a zero translation, so Pose() is the identity
  // pose.
  Quat<T> Rotation;
  Vector3<T> Translation;

  constexpr Pose() = default;
  constexpr Pose(const Quat<T>& rotation, const Vector3<T>& translation) : Rotation(rotation), Translation(translation) {}
  template <class U>
  explicit constexpr Pose(const Pose<U>& o) : Rotation(o.Rotation), Translation(o.Translation) {}

  static constexpr Pose Identity() { return Pose(); }

  constexpr bool operator==(const Pose& b) const { return Rotation == b.Rotation && Translation == b.Translation; }
  constexpr bool operator!=(const Pose& b) const { return !(*this == b); }

  // Rotation first, then translation.
  constexpr Vector3<T> Transform(const Vector3<T>& p) const { return Rotation.Rotate(p) + Translation; }
  // Undoes Transform: subtract the translation first, then rotate back.
  // InverseTransform(Transform(p)) = R^-1(R p + t - t) = p.
  constexpr Vector3<T> InverseTransform(const Vector3<T>& p) const { return Rotation.InverseRotate(p - Translation); }
  constexpr Vector3<T> Apply(const Vector3<T>& p) const { return Transform(p); }
  // (a * b) applies b, then a.
  constexpr Pose operator*(const Pose& b) const {
    // (a*b).Transform(p) = a.R(b.R p + b.t) + a.t, which is this rotation and translation.
    // Example: a translates by (1,0,0) and b rotates 90 degrees about z. Then (1,0,0) goes to
    // (0,1,0) and then to (1,1,0).
    return Pose(Rotation * b.Rotation, Rotation.Rotate(b.Translation) + Translation);
  }
  constexpr Pose Inverted() const {
    Quat<T> inv = Rotation.Inverted();
    // The translation is -R^-1 t, so Inverted().Transform(Transform(p)) = R^-1(R p + t) - R^-1 t =
    // p.
    return Pose(inv, inv.Rotate(-Translation));
  }
};

template <class T>
struct Size {
  T w = 0, h = 0;

  constexpr Size() = default;
  constexpr Size(T w_, T h_) : w(w_), h(h_) {}
  template <class U>
  explicit constexpr Size(const Size<U>& o) : w(T(o.w)), h(T(o.h)) {}

  constexpr bool operator==(const Size& b) const { return w == b.w && h == b.h; }
  constexpr bool operator!=(const Size& b) const { return !(*this == b); }
  constexpr Size operator*(T s) const { return Size(w * s, h * s); }
  constexpr Size operator/(T s) const { return Size(w / s, h / s); }
  constexpr T Area() const { return w * h; }
};

template <class T>
struct Rect {
  // x and y are the corner position and w and h the extent; nothing forces w or h to be
  // non-negative.
  T x = 0, y = 0, w = 0, h = 0;

  constexpr Rect() = default;
  constexpr Rect(T x_, T y_, T w_, T h_) : x(x_), y(y_), w(w_), h(h_) {}
  constexpr Rect(const Vector2<T>& pos, const Size<T>& size) : x(pos.x), y(pos.y), w(size.w), h(size.h) {}

  constexpr Vector2<T> GetPos() const { return Vector2<T>(x, y); }
  constexpr Size<T> GetSize() const { return Size<T>(w, h); }
  constexpr bool operator==(const Rect& b) const { return x == b.x && y == b.y && w == b.w && h == b.h; }
  constexpr bool operator!=(const Rect& b) const { return !(*this == b); }
};

class Matrix4f {
public:
  // M[row][column]. The translation of a rigid transform sits in M[0][3], M[1][3], M[2][3].
  float M[4][4];

  // The identity.
  Matrix4f();
  // Arguments are given in row order, so m03, m13 and m23 are the translation column.
  Matrix4f(float m00, float m01, float m02, float m03,
           float m10, float m11, float m12, float m13,
           float m20, float m21, float m22, float m23,
           float m30, float m31, float m32, float m33);
  // The rotation matrix of a unit quaternion.
  explicit Matrix4f(const Quat<float>& q);
  // The pose's rotation with its translation in the last column.
  explicit Matrix4f(const Pose<float>& pose);

  static Matrix4f Identity() { return Matrix4f(); }
  static Matrix4f Translation(const Vector3<float>& t);
  static Matrix4f Translation(float x, float y, float z) { return Translation(Vector3<float>(x, y, z)); }
  static Matrix4f Scaling(float x, float y, float z);
  static Matrix4f RotationX(float angle);
  static Matrix4f RotationY(float angle);
  static Matrix4f RotationZ(float angle);

  void SetIdentity() { *this = Matrix4f(); }
  bool operator==(const Matrix4f& b) const;
  bool operator!=(const Matrix4f& b) const { return !(*this == b); }

  // d = a b; d may be a or b. Returns d.
  static Matrix4f* Multiply(Matrix4f* d, const Matrix4f& a, const Matrix4f& b);
  Matrix4f operator*(const Matrix4f& b) const;
  // Computes this * b. Applied to a column vector, b acts first and the old matrix second.
  Matrix4f& operator*=(const Matrix4f& b) { return *this = *this * b; }
  Matrix4f operator*(float s) const;

  Matrix4f Transposed() const;
  void Transpose() { *this = Transposed(); }
  // Transposed cofactor matrix; divided by the determinant it is the
  // inverse (no test for a zero determinant).
  Matrix4f Adjugate() const;
  // Expanded along the first row.
  float Determinant() const;
  Matrix4f Inverted() const;

  // p' = M p for the point (x, y, z, 1), without the perspective divide.
  Vector3<float> Transform(const Vector3<float>& p) const;
  // The upper-left 3 x 3 block applied to a direction.
  Vector3<float> TransformDirection(const Vector3<float>& v) const;
  // Reads the last column of rows 0 to 2, where SetTranslation and the Pose constructor place the
  // translation.
  Vector3<float> GetTranslation() const { return Vector3<float>(M[0][3], M[1][3], M[2][3]); }
  void SetTranslation(const Vector3<float>& t) { M[0][3] = t.x; M[1][3] = t.y; M[2][3] = t.z; }
};

using Vector2f = Vector2<float>;
using Vector2d = Vector2<double>;
using Vector2i = Vector2<int>;
using Vector3f = Vector3<float>;
using Vector3d = Vector3<double>;
using Vector3i = Vector3<int>;
using Quatf = Quat<float>;
using Quatd = Quat<double>;
using Posef = Pose<float>;
using Posed = Pose<double>;
using Sizei = Size<int>;
using Sizef = Size<float>;
using Recti = Rect<int>;
using Rectf = Rect<float>;

// Quatf is four floats (16 bytes) and Vector3f is three floats (12 bytes), with no padding
// allowed.
static_assert(sizeof(Quatf) == 16 && sizeof(Vector3f) == 12, "records exchange these by layout");
// 28 = 16 + 12 pins Posef to a Quatf followed directly by a Vector3f, and 64 is sixteen floats
// with nothing else in Matrix4f.
static_assert(sizeof(Posef) == 28 && sizeof(Matrix4f) == 64, "records exchange these by layout");

} // namespace TAV
