#pragma once
// Dense single-precision matrices for the magnetometer fits: the matrix
// itself, its singular value decomposition and the pseudo-inverse built
// from it.

#include <cstddef>

class FloatMatrix
{
public:
    FloatMatrix(int rows, int columns);
    ~FloatMatrix();
    FloatMatrix(const FloatMatrix& other);
    FloatMatrix& operator=(const FloatMatrix&) = delete;

    int GetRows() const { return Rows; }
    int GetColumns() const { return Columns; }
    int GetCount() const { return Count; }
    float* operator[](int row) { return RowPointers[row]; }
    const float* operator[](int row) const { return RowPointers[row]; }

    // this x other; a 0 x 0 matrix when the sizes do not fit.
    FloatMatrix Multiply(const FloatMatrix& other) const;

private:
    void Allocate();
    void Release();

    int Rows;
    int Columns;
    int Count;
    float* Elements;
    float** RowPointers;
};

// A = U diag(S) V^T for an m x n matrix with m >= n; the singular values are
// non-negative and in decreasing order.
class SingularValueDecomposition
{
public:
    explicit SingularValueDecomposition(const FloatMatrix& a);
    ~SingularValueDecomposition();
    SingularValueDecomposition(const SingularValueDecomposition&) = delete;
    SingularValueDecomposition& operator=(const SingularValueDecomposition&) = delete;

    FloatMatrix U;
    FloatMatrix V;
    int ValueCount;
    float* S;
};

// V diag(1 / s) U^T, without a threshold: a zero singular value makes the
// result non-finite. A matrix with fewer rows than columns gives NaNs.
FloatMatrix PseudoInverse(const FloatMatrix& a);
