/*
 * Implements a 4 x 4 float matrix stored as M[row][column] for column vectors. The translation
 * sits in column 3, and Transform and TransformDirection multiply the matrix by a point or
 * direction on the right. The constructors and factories build the identity, rotations from a
 * quaternion or from one axis angle, scalings and translations. Products go through Multiply, and
 * the inverse is computed as the adjugate (transposed cofactors from the 3 x 3 minors) divided by
 * the determinant.
 */
#include "Foundation/TAV_Math.h"

namespace TAV {

Matrix4f::Matrix4f() {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      M[i][j] = i == j ? 1.0f : 0.0f;
}

Matrix4f::Matrix4f(float m00, float m01, float m02, float m03,
                   float m10, float m11, float m12, float m13,
                   float m20, float m21, float m22, float m23,
                   float m30, float m31, float m32, float m33)
    : M{{m00, m01, m02, m03}, {m10, m11, m12, m13}, {m20, m21, m22, m23}, {m30, m31, m32, m33}} {}

Matrix4f::Matrix4f(const Quat<float>& q) {
  const float x = q.x, y = q.y, z = q.z, w = q.w;
  const float ww = w * w, xx = x * x, yy = y * y, zz = z * z;
  // For a quaternion of squared norm n this gives n times a rotation, so only unit quaternions
  // yield a pure rotation.
  M[0][0] = ww + xx - yy - zz;
  M[0][1] = 2 * (x * y - w * z);
  M[0][2] = 2 * (x * z + w * y);
  M[0][3] = 0;
  M[1][0] = 2 * (x * y + w * z);
  M[1][1] = ww - xx + yy - zz;
  M[1][2] = 2 * (y * z - w * x);
  M[1][3] = 0;
  M[2][0] = 2 * (x * z - w * y);
  M[2][1] = 2 * (y * z + w * x);
  M[2][2] = ww - xx - yy + zz;
  M[2][3] = 0;
  M[3][0] = 0;
  M[3][1] = 0;
  M[3][2] = 0;
  M[3][3] = 1;
}

// The rotation is filled in first, then the translation overwrites column 3.
Matrix4f::Matrix4f(const Pose<float>& pose) : Matrix4f(pose.Rotation) { SetTranslation(pose.Translation); }

Matrix4f Matrix4f::Translation(const Vector3<float>& t) {
  Matrix4f m;
  m.SetTranslation(t);
  return m;
}

Matrix4f Matrix4f::Scaling(float x, float y, float z) {
  Matrix4f m;
  m.M[0][0] = x;
  m.M[1][1] = y;
  m.M[2][2] = z;
  return m;
}

Matrix4f Matrix4f::RotationX(float angle) {
  float c = std::cos(angle), s = std::sin(angle);
  // Counterclockwise about the axis for column vectors. For example, RotationZ(pi/2) maps (1,0,0)
  // to (0,1,0).
  return Matrix4f(1, 0, 0, 0, 0, c, -s, 0, 0, s, c, 0, 0, 0, 0, 1);
}

Matrix4f Matrix4f::RotationY(float angle) {
  float c = std::cos(angle), s = std::sin(angle);
  return Matrix4f(c, 0, s, 0, 0, 1, 0, 0, -s, 0, c, 0, 0, 0, 0, 1);
}

Matrix4f Matrix4f::RotationZ(float angle) {
  float c = std::cos(angle), s = std::sin(angle);
  return Matrix4f(c, -s, 0, 0, s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
}

bool Matrix4f::operator==(const Matrix4f& b) const {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      if (M[i][j] != b.M[i][j])
        return false;
  return true;
}

// The product is built in r before it is copied, so d may be the same matrix as a or b.
Matrix4f* Matrix4f::Multiply(Matrix4f* d, const Matrix4f& a, const Matrix4f& b) {
  float r[4][4];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      r[i][j] = a.M[i][0] * b.M[0][j] + a.M[i][1] * b.M[1][j] + a.M[i][2] * b.M[2][j] + a.M[i][3] * b.M[3][j];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      d->M[i][j] = r[i][j];
  return d;
}

Matrix4f Matrix4f::operator*(const Matrix4f& b) const {
  Matrix4f d;
  Multiply(&d, *this, b);
  return d;
}

Matrix4f Matrix4f::operator*(float s) const {
  Matrix4f d;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      d.M[i][j] = M[i][j] * s;
  return d;
}

Matrix4f Matrix4f::Transposed() const {
  Matrix4f d;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      d.M[i][j] = M[j][i];
  return d;
}

namespace {

// Determinant of the 3 x 3 minor left when row r and column c are removed.
float Minor(const float m[4][4], int r, int c) {
  // For example, r = 0 and c = 2 give rows {1,2,3} and columns {0,1,3}.
  int rows[3], cols[3];
  for (int i = 0, k = 0; i < 4; ++i)
    if (i != r)
      rows[k++] = i;
  for (int j = 0, k = 0; j < 4; ++j)
    if (j != c)
      cols[k++] = j;
  auto a = [&](int i, int j) { return m[rows[i]][cols[j]]; };
  return a(0, 0) * (a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1)) -
         a(0, 1) * (a(1, 0) * a(2, 2) - a(1, 2) * a(2, 0)) +
         a(0, 2) * (a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0));
}

float Cofactor(const float m[4][4], int r, int c) {
  float minor = Minor(m, r, c);
  // The sign is (-1)^(r+c): positive on even sums such as (0,0), negative on odd ones such as
  // (0,1).
  return ((r + c) & 1) ? -minor : minor;
}

} // namespace

Matrix4f Matrix4f::Adjugate() const {
  Matrix4f d;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      d.M[i][j] = Cofactor(M, j, i);
  return d;
}

float Matrix4f::Determinant() const {
  float det = 0;
  // The determinant is expanded along row 0. For the identity only j = 0 contributes, giving 1
  // times 1.
  for (int j = 0; j < 4; ++j)
    det += M[0][j] * Cofactor(M, 0, j);
  return det;
}

// The inverse is the adjugate scaled by the reciprocal of the determinant.
Matrix4f Matrix4f::Inverted() const { return Adjugate() * (1.0f / Determinant()); }

Vector3<float> Matrix4f::Transform(const Vector3<float>& p) const {
  // Row 3 is not used, so no perspective divide takes place.
  return Vector3<float>(M[0][0] * p.x + M[0][1] * p.y + M[0][2] * p.z + M[0][3],
                        M[1][0] * p.x + M[1][1] * p.y + M[1][2] * p.z + M[1][3],
                        M[2][0] * p.x + M[2][1] * p.y + M[2][2] * p.z + M[2][3]);
}

Vector3<float> Matrix4f::TransformDirection(const Vector3<float>& v) const {
  // The translation column is left out, so directions are rotated and scaled but never moved.
  return Vector3<float>(M[0][0] * v.x + M[0][1] * v.y + M[0][2] * v.z,
                        M[1][0] * v.x + M[1][1] * v.y + M[1][2] * v.z,
                        M[2][0] * v.x + M[2][1] * v.y + M[2][2] * v.z);
}

} // namespace TAV
