/*
 * Checks the TAV math types against hand-computed values: 4x4 float matrices stored row-major,
 * quaternion rotations, rigid poses, angle normalization and the byte layout of the math records.
 * Two helpers compare matrices and vectors element by element within a tolerance, and the
 * UnitQuats table supplies several orientations so each rotation check runs over identity,
 * single-axis and general cases. The matrix tests build on each other: products first, then
 * adjugate and determinant, then the inverse of a rigid transform compared with its transposed
 * rotation and moved translation.
 */
#include "Foundation/TAV_Math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>

using namespace TAV;

namespace {

// Each failing element is reported with its row and column, so a broken cell is named directly;
// callers pass a looser tolerance for results built from longer chains of float products.
void ExpectMatrixNear(const Matrix4f& a, const Matrix4f& b, float tolerance = 1e-5f) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      EXPECT_NEAR(a.M[i][j], b.M[i][j], tolerance) << "element [" << i << "][" << j << "]";
}

void ExpectVectorNear(const Vector3f& a, const Vector3f& b, float tolerance = 1e-5f) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

// Every entry is unit length: the axis-angle ones through their constructor, and (0.5, 0.5, 0.5,
// 0.5) because 4 × 0.25 = 1. The axis (1, 2, -3) is not unit length, so that entry expects the
// constructor to normalize the axis, as the (0, 0, 2) check further down does too.
Quatf UnitQuats[] = {
    Quatf(),
    Quatf(Vector3f(0, 0, 1), 0.7f),
    Quatf(Vector3f(1, 0, 0), -2.1f),
    Quatf(Vector3f(1, 2, -3), 1.3f),
    Quatf(0.5f, 0.5f, 0.5f, 0.5f),
};

} // namespace

TEST(Matrix4fTest, DefaultIsIdentityAndLayoutIsRowMajor) {
  Matrix4f m;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      EXPECT_EQ(m.M[i][j], i == j ? 1.0f : 0.0f);
  Matrix4f t = Matrix4f::Translation(1, 2, 3);
  // Reading through a flat pointer pins the storage order: row-major puts element [r][3] at index
  // 4r + 3, so the x, y and z shifts land at 3, 7 and 11, where a column-major layout would put
  // them at 12, 13 and 14.
  const float* raw = &t.M[0][0];
  EXPECT_EQ(raw[3], 1.0f); // translation ends each of the first three rows
  EXPECT_EQ(raw[7], 2.0f);
  EXPECT_EQ(raw[11], 3.0f);
  // Transform treats its argument as a point and adds the translation: (1, 1, 1) + (1, 2, 3) = (2,
  // 3, 4).
  ExpectVectorNear(t.Transform(Vector3f(1, 1, 1)), Vector3f(2, 3, 4));
}

TEST(Matrix4fTest, MultiplyAgainstHandComputedProduct) {
  Matrix4f a(1, 2, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
  Matrix4f b(1, 0, 0, 0, 3, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
  // a b: row 0 = (1 + 6, 2, 0, 0); b a: row 1 = (3, 7, 0, 0).
  Matrix4f ab, ba;
  // Multiply returns the destination it was given, so the call can be used inside an expression.
  EXPECT_EQ(Matrix4f::Multiply(&ab, a, b), &ab);
  Matrix4f::Multiply(&ba, b, a);
  ExpectMatrixNear(ab, Matrix4f(7, 2, 0, 0, 3, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1));
  ExpectMatrixNear(ba, Matrix4f(1, 2, 0, 0, 3, 7, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1));
  Matrix4f inPlace = a;
  Matrix4f::Multiply(&inPlace, inPlace, b); // the result may alias an operand
  // Matching ab shows every output element was computed from the original a, even though the
  // destination and the left operand are the same object.
  ExpectMatrixNear(inPlace, ab);
  ExpectMatrixNear(a * b, ab);
}

TEST(Matrix4fTest, AdjugateOfIdentityAndDiagonal) {
  ExpectMatrixNear(Matrix4f().Adjugate(), Matrix4f());
  const float a = 2, b = 3, c = 5, d = 7;
  Matrix4f diag(a, 0, 0, 0, 0, b, 0, 0, 0, 0, c, 0, 0, 0, 0, d);
  // For a diagonal matrix each diagonal cofactor is the product of the other three entries: 3·5·7
  // = 105, 2·5·7 = 70, 2·3·7 = 42 and 2·3·5 = 30, with determinant 2·3·5·7 = 210.
  ExpectMatrixNear(diag.Adjugate(), Matrix4f(b * c * d, 0, 0, 0, 0, a * c * d, 0, 0, 0, 0, a * b * d, 0, 0, 0, 0, a * b * c));
  EXPECT_FLOAT_EQ(diag.Determinant(), a * b * c * d);
}

TEST(Matrix4fTest, AdjugateOfAGeneralMatrixIsTransposedCofactors) {
  // Hand-checked: M adj(M) = det(M) I for a matrix with no zero entries.
  Matrix4f m(2, -1, 0, 3, 1, 4, -2, 1, 0, 5, 1, -1, 3, 0, 2, 1);
  Matrix4f product = m * m.Adjugate();
  float det = m.Determinant();
  EXPECT_NE(det, 0.0f);
  // The looser 1e-3 tolerance allows for rounding in the sums of four products per element, scaled
  // by a determinant well above 1.
  ExpectMatrixNear(product, Matrix4f() * det, 1e-3f);
  // Element [0][1] of the adjugate is the cofactor of [1][0]:
  // -det of rows {0,2,3} x columns {1,2,3}.
  float minor10 = -1 * (1 * 1 - (-1) * 2) - 0 * (5 * 1 - (-1) * 0) + 3 * (5 * 2 - 1 * 0);
  // minor10 works out to -1·3 - 0 + 3·10 = 27, and the cofactor sign for [1][0] is negative, so
  // the expected adjugate entry is -27; an adjugate that skipped the transpose would place the
  // cofactor of [0][1] here instead.
  EXPECT_FLOAT_EQ(m.Adjugate().M[0][1], -minor10);
}

TEST(Matrix4fTest, RigidInverseIsTransposedRotationAndMovedTranslation) {
  for (const Quatf& q : UnitQuats) {
    Posef pose(q, Vector3f(0.3f, -1.2f, 2.5f));
    Matrix4f m(pose);
    // A rigid transform has determinant 1, so dividing the adjugate by it must already give the
    // exact inverse.
    Matrix4f inverse = m.Adjugate() * (1.0f / m.Determinant());
    Matrix4f r(q);
    Matrix4f rt = r.Transposed();
    // Inverting x' = R x + t gives x = Rᵀ x' - Rᵀ t, so the expected matrix is Rᵀ with translation
    // -Rᵀ t.
    Vector3f t = -rt.TransformDirection(pose.Translation);
    Matrix4f expected = rt;
    expected.SetTranslation(t);
    ExpectMatrixNear(inverse, expected, 1e-4f);
    ExpectMatrixNear(m * m.Inverted(), Matrix4f(), 1e-4f);
  }
}

TEST(QuatTest, RotationAboutZTurnsXTowardY) {
  for (float theta : {0.1f, 0.5f, 1.5707964f, 2.5f, -1.0f}) {
    // A rotation by theta about z is (0, 0, sin(theta/2), cos(theta/2)); for theta = 0.5 the x
    // axis should go to about (0.8776, 0.4794, 0). The angles include a quarter turn, one past it
    // and a negative one.
    Quatf q(0, 0, std::sin(theta / 2), std::cos(theta / 2));
    Vector3f expected(std::cos(theta), std::sin(theta), 0);
    ExpectVectorNear(q.Rotate(Vector3f(1, 0, 0)), expected);
    ExpectVectorNear(Matrix4f(q).Transform(Vector3f(1, 0, 0)), expected);
    // The axis (0, 0, 2) is twice unit length, so matching z and w shows the axis is normalized
    // before the half-angle sine is applied.
    Quatf axisAngle(Vector3f(0, 0, 2), theta);
    EXPECT_NEAR(axisAngle.z, q.z, 1e-6f);
    EXPECT_NEAR(axisAngle.w, q.w, 1e-6f);
  }
}

TEST(QuatTest, MatrixAndRotationAgreeAndInverseUndoes) {
  const Vector3f points[] = {Vector3f(1, 0, 0), Vector3f(0, 1, 0), Vector3f(0.3f, -0.7f, 2.0f)};
  for (const Quatf& q : UnitQuats) {
    Matrix4f m(q);
    for (const Vector3f& p : points) {
      ExpectVectorNear(m.Transform(p), q.Rotate(p));
      ExpectVectorNear(q.InverseRotate(q.Rotate(p)), p);
    }
    // Composition: (a * b) rotates by b first.
    Quatf a = UnitQuats[1], ab = a * q;
    ExpectVectorNear(ab.Rotate(points[2]), a.Rotate(q.Rotate(points[2])));
    // The matrix of a product equals the product of the matrices in the same order, so quaternion
    // and matrix composition agree.
    ExpectMatrixNear(Matrix4f(ab), Matrix4f(a) * m);
  }
}

TEST(PoseTest, RotationFirstThenTranslation) {
  // A quarter turn about z, then a shift along x: (1, 0, 0) -> (0, 1, 0) -> (5, 1, 0).
  Posef pose(Quatf(Vector3f(0, 0, 1), Math<float>::PiOver2), Vector3f(5, 0, 0));
  ExpectVectorNear(pose.Transform(Vector3f(1, 0, 0)), Vector3f(5, 1, 0));
  ExpectVectorNear(Matrix4f(pose).Transform(Vector3f(1, 0, 0)), Vector3f(5, 1, 0));
  ExpectVectorNear(pose.InverseTransform(Vector3f(5, 1, 0)), Vector3f(1, 0, 0));
  // A pose times its inverse must give zero translation and an identity rotation.
  Posef identity = pose * pose.Inverted();
  ExpectVectorNear(identity.Translation, Vector3f(0, 0, 0));
  // fabs is used because q and -q describe the same rotation, so w may come out as 1 or -1.
  EXPECT_NEAR(std::fabs(identity.Rotation.w), 1.0f, 1e-6f);
  EXPECT_EQ(Posef().Rotation, Quatf(0, 0, 0, 1));
  EXPECT_EQ(Posef().Translation, Vector3f(0, 0, 0));
}

// Quatf keeps w after x, y and z at byte 12; Posef puts its 16-byte rotation first and the
// translation at 16; the double pose is 32 bytes of quaternion plus 24 of translation, 56 in all.
// Color puts its first constructor argument in the lowest byte of the packed value and its last in
// the highest, and FromUInt32 reverses that.
TEST(MathLayout, RecordsMatchTheirExchangedForm) {
  EXPECT_EQ(offsetof(Quatf, w), 12u);
  EXPECT_EQ(offsetof(Posef, Rotation), 0u);
  EXPECT_EQ(offsetof(Posef, Translation), 16u);
  EXPECT_EQ(sizeof(Posed), 56u);
  EXPECT_EQ(sizeof(Recti), 16u);
  EXPECT_EQ(sizeof(Sizei), 8u);
  EXPECT_EQ(Color(0x11, 0x22, 0x33, 0x44).ToUInt32(), 0x44332211u);
  EXPECT_EQ(Color::FromUInt32(0x44332211u), Color(0x11, 0x22, 0x33, 0x44));
}

// Every expected output lies in [-π, π]: values inside, both ends included, come back unchanged, 4
// becomes 4 - 2π ≈ -2.283, 10 loses 2π twice to reach about -2.566, and -20 gains it three times
// to reach about -1.150.
TEST(AngleTest, NormalizeKeepsTheRangeAndFoldsOnce) {
  struct Case {
    float in, out;
  } cases[] = {
      {0.0f, 0.0f},
      {3.0f, 3.0f},
      {-3.1415927f, -3.1415927f},
      {3.1415927f, 3.1415927f},
      {4.0f, 4.0f - 6.2831855f},
      {-4.0f, -4.0f + 6.2831855f},
      {10.0f, std::fmod(10.0f, 6.2831855f) - 6.2831855f},
      {7.0f, 7.0f - 6.2831855f},
      {-20.0f, std::fmod(-20.0f, 6.2831855f)},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(Angle<float>::Normalize(c.in), c.out, 1e-5f) << c.in;
}
