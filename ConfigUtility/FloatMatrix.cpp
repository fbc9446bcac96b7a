/*
 * Holds row-major float matrices and computes their singular value decomposition and
 * pseudo-inverse. FloatMatrix keeps one contiguous element block plus a table of row pointers into
 * it, both taken from the TAV allocator when one exists and from malloc otherwise.
 * SingularValueDecomposition reduces a copy of the input to bidiagonal form with Householder
 * reflections, builds U and V from the stored reflectors, then runs shifted QR steps until each
 * value converges, sorting them in S. PseudoInverse combines V, the inverted values and U.
 */
#include "FloatMatrix.h"

#include "Foundation/TAV_Allocator.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Memory from here goes back through FreeBytes, which chooses its source by the same test.
void* AllocBytes(size_t bytes)
{
    if (TAV::Allocator* allocator = TAV::Allocator::GetInstance())
        return allocator->Alloc(bytes);
    return std::malloc(bytes);
}

void FreeBytes(void* p)
{
    if (!p)
        return;
    if (TAV::Allocator* allocator = TAV::Allocator::GetInstance())
        allocator->Free(p);
    else
        std::free(p);
}

// Scales by a so that no square can overflow: a = 3, b = 4 gives r = 4/3 and 3 * sqrt(1 + 16/9) =
// 5. When a = 0 it returns |b| without dividing.
float Hypot(float a, float b)
{
    if (a == 0.0f)
        return std::fabs(b);
    const float r = b / a;
    return std::fabs(a) * std::sqrt(1.0f + r * r);
}

// Limit on the QR steps spent on one value; the counter resets each time a value converges.
const int MaxQRSteps = 1000;

} // namespace

FloatMatrix::FloatMatrix(int rows, int columns)
    : Rows(rows > 0 ? rows : 0), Columns(columns > 0 ? columns : 0), Count(Rows * Columns), Elements(nullptr),
      RowPointers(nullptr)
{
    Allocate();
}

FloatMatrix::FloatMatrix(const FloatMatrix& other)
    : Rows(other.Rows), Columns(other.Columns), Count(other.Count), Elements(nullptr), RowPointers(nullptr)
{
    Allocate();
    // Allocate has rebuilt the row pointers over this copy's own block, so only the elements are
    // copied.
    if (Count)
        std::memcpy(Elements, other.Elements, sizeof(float) * size_t(Count));
}

FloatMatrix::~FloatMatrix()
{
    Release();
}

void FloatMatrix::Allocate()
{
    // At least one element and one pointer are allocated even for an empty matrix, so its pointers
    // are still usable.
    Elements = static_cast<float*>(AllocBytes(sizeof(float) * size_t(Count > 0 ? Count : 1)));
    RowPointers = static_cast<float**>(AllocBytes(sizeof(float*) * size_t(Rows > 0 ? Rows : 1)));
    if (!Elements || !RowPointers)
    {
        // Out of memory: an empty matrix rather than a crash.
        Release();
        Rows = Columns = Count = 0;
        Elements = static_cast<float*>(AllocBytes(sizeof(float)));
        RowPointers = static_cast<float**>(AllocBytes(sizeof(float*)));
    }
    if (Count)
        std::memset(Elements, 0, sizeof(float) * size_t(Count));
    // Row i starts at element i * Columns of the block.
    for (int i = 0; i < Rows; ++i)
        RowPointers[i] = Elements + size_t(i) * size_t(Columns);
}

void FloatMatrix::Release()
{
    FreeBytes(Elements);
    FreeBytes(RowPointers);
    // Nulled so that a second Release, as in the out-of-memory path followed by the destructor,
    // frees nothing twice.
    Elements = nullptr;
    RowPointers = nullptr;
}

FloatMatrix FloatMatrix::Multiply(const FloatMatrix& other) const
{
    // Mismatched shapes give a 0 x 0 matrix; a 2 x 3 times a 3 x 4 gives a 2 x 4.
    if (Columns != other.Rows)
        return FloatMatrix(0, 0);
    FloatMatrix product(Rows, other.Columns);
    for (int i = 0; i < Rows; ++i)
        for (int j = 0; j < other.Columns; ++j)
        {
            float sum = 0.0f;
            for (int k = 0; k < Columns; ++k)
                sum += (*this)[i][k] * other[k][j];
            product[i][j] = sum;
        }
    return product;
}

// Householder bidiagonalisation, then implicit-shift QR on the bidiagonal
// form, accumulating U and V.
SingularValueDecomposition::SingularValueDecomposition(const FloatMatrix& input)
    : U(input.GetRows(), std::min(input.GetRows(), input.GetColumns())),
      V(input.GetColumns(), input.GetColumns()), ValueCount(std::min(input.GetRows() + 1, input.GetColumns())),
      S(nullptr)
{
    const int m = input.GetRows();
    const int n = input.GetColumns();
    const int nu = std::min(m, n);
    S = static_cast<float*>(AllocBytes(sizeof(float) * size_t(ValueCount > 0 ? ValueCount : 1)));
    // An empty input or a failed allocation of S returns with U and V as constructed; ValueCount
    // drops to 0 only when S is missing.
    if (!S || m <= 0 || n <= 0)
    {
        ValueCount = S ? ValueCount : 0;
        return;
    }
    std::fill(S, S + ValueCount, 0.0f);
    // Works on a copy, so the input is left unchanged.
    FloatMatrix A(input);
    float* e = static_cast<float*>(AllocBytes(sizeof(float) * size_t(n)));
    float* work = static_cast<float*>(AllocBytes(sizeof(float) * size_t(m)));
    if (!e || !work)
    {
        FreeBytes(e);
        FreeBytes(work);
        return;
    }
    std::fill(e, e + n, 0.0f);
    std::fill(work, work + m, 0.0f);
    float* s = S;

    // The number of column and row reflections: a 4 x 3 input gives nct = 3 and nrt = 1.
    const int nct = std::min(m - 1, n);
    const int nrt = std::max(0, std::min(n - 2, m));
    for (int k = 0; k < std::max(nct, nrt); ++k)
    {
        if (k < nct)
        {
            // s[k] becomes the norm of column k from the diagonal down. Its sign follows A[k][k],
            // so adding 1 below cannot cancel, and the negated value is the bidiagonal's diagonal
            // entry.
            s[k] = 0.0f;
            for (int i = k; i < m; ++i)
                s[k] = Hypot(s[k], A[i][k]);
            if (s[k] != 0.0f)
            {
                if (A[k][k] < 0.0f)
                    s[k] = -s[k];
                for (int i = k; i < m; ++i)
                    A[i][k] /= s[k];
                A[k][k] += 1.0f;
            }
            s[k] = -s[k];
        }
        // Applies the column reflector to each later column, then keeps row k of the result in e
        // for the row reflection.
        for (int j = k + 1; j < n; ++j)
        {
            if (k < nct && s[k] != 0.0f)
            {
                float t = 0.0f;
                for (int i = k; i < m; ++i)
                    t += A[i][k] * A[i][j];
                t = -t / A[k][k];
                for (int i = k; i < m; ++i)
                    A[i][j] += t * A[i][k];
            }
            e[j] = A[k][j];
        }
        // The reflector vector stays in U's column k until U is expanded after the reduction.
        if (k < nct)
            for (int i = k; i < m; ++i)
                U[i][k] = A[i][k];
        if (k < nrt)
        {
            // The same construction on row k to the right of the superdiagonal, with e as the
            // vector; work holds the trailing block times e before the update.
            e[k] = 0.0f;
            for (int i = k + 1; i < n; ++i)
                e[k] = Hypot(e[k], e[i]);
            if (e[k] != 0.0f)
            {
                if (e[k + 1] < 0.0f)
                    e[k] = -e[k];
                for (int i = k + 1; i < n; ++i)
                    e[i] /= e[k];
                e[k + 1] += 1.0f;
            }
            e[k] = -e[k];
            if (k + 1 < m && e[k] != 0.0f)
            {
                for (int i = k + 1; i < m; ++i)
                    work[i] = 0.0f;
                for (int j = k + 1; j < n; ++j)
                    for (int i = k + 1; i < m; ++i)
                        work[i] += e[j] * A[i][j];
                for (int j = k + 1; j < n; ++j)
                {
                    const float t = -e[j] / e[k + 1];
                    for (int i = k + 1; i < m; ++i)
                        A[i][j] += t * work[i];
                }
            }
            // Row reflectors are kept in V below the diagonal for the same later expansion.
            for (int i = k + 1; i < n; ++i)
                V[i][k] = e[i];
        }
    }

    // p is the order of the bidiagonal. For a 4 x 3 input, p = 3: only e[1] is read from A and
    // e[2] is set to zero.
    int p = std::min(n, m + 1);
    if (nct < n)
        s[nct] = A[nct][nct];
    if (m < p)
        s[p - 1] = 0.0f;
    if (nrt + 1 < p)
        e[nrt] = A[nrt][p - 1];
    e[p - 1] = 0.0f;

    // Columns of U past the last reflector start as identity columns. The reflectors are then
    // applied in reverse order, so each acts on the product of those after it.
    for (int j = nct; j < nu; ++j)
    {
        for (int i = 0; i < m; ++i)
            U[i][j] = 0.0f;
        U[j][j] = 1.0f;
    }
    for (int k = nct - 1; k >= 0; --k)
    {
        // A zero s[k] means no reflector was formed, so column k becomes a unit vector.
        if (s[k] != 0.0f)
        {
            for (int j = k + 1; j < nu; ++j)
            {
                float t = 0.0f;
                for (int i = k; i < m; ++i)
                    t += U[i][k] * U[i][j];
                t = -t / U[k][k];
                for (int i = k; i < m; ++i)
                    U[i][j] += t * U[i][k];
            }
            for (int i = k; i < m; ++i)
                U[i][k] = -U[i][k];
            U[k][k] = 1.0f + U[k][k];
            for (int i = 0; i < k - 1; ++i)
                U[i][k] = 0.0f;
        }
        else
        {
            for (int i = 0; i < m; ++i)
                U[i][k] = 0.0f;
            U[k][k] = 1.0f;
        }
    }

    // V is built the same way from the row reflectors, which start one row below the diagonal.
    for (int k = n - 1; k >= 0; --k)
    {
        if (k < nrt && e[k] != 0.0f)
        {
            for (int j = k + 1; j < nu; ++j)
            {
                float t = 0.0f;
                for (int i = k + 1; i < n; ++i)
                    t += V[i][k] * V[i][j];
                t = -t / V[k + 1][k];
                for (int i = k + 1; i < n; ++i)
                    V[i][j] += t * V[i][k];
            }
        }
        for (int i = 0; i < n; ++i)
            V[i][k] = 0.0f;
        V[k][k] = 1.0f;
    }

    const int pp = p - 1;
    int iter = 0;
    const float eps = float(std::pow(2.0, -52.0));
    // Each pass works on the leading p values and lowers p by one when s[p - 1] converges.
    while (p > 0)
    {
        int k;
        int kase;
        // Scans down from p - 2 for an e[k] that is small against its two neighbours and zeroes
        // it; k = -1 means none was found.
        for (k = p - 2; k >= -1; --k)
        {
            if (k == -1)
                break;
            if (std::fabs(e[k]) <= eps * (std::fabs(s[k]) + std::fabs(s[k + 1])))
            {
                e[k] = 0.0f;
                break;
            }
        }
        // A negligible e[p - 2] means s[p - 1] has converged (case 4).
        if (k == p - 2)
            kase = 4;
        else
        {
            int ks;
            // Otherwise looks between k and p - 1 for a negligible s: none gives a QR step (case
            // 3), one at p - 1 deflates (case 1), and one inside splits the block (case 2).
            for (ks = p - 1; ks >= k; --ks)
            {
                if (ks == k)
                    break;
                const float t = (ks != p ? std::fabs(e[ks]) : 0.0f) + (ks != k + 1 ? std::fabs(e[ks - 1]) : 0.0f);
                if (std::fabs(s[ks]) <= eps * t)
                {
                    s[ks] = 0.0f;
                    break;
                }
            }
            if (ks == k)
                kase = 3;
            else if (ks == p - 1)
                kase = 1;
            else
            {
                kase = 2;
                k = ks;
            }
        }
        // k now indexes the first value of the unreduced block.
        ++k;

        switch (kase)
        {
        case 1: // deflate a negligible s(p)
        {
            // Chases e[p - 2] upward with rotations on the right, so only V changes.
            float f = e[p - 2];
            e[p - 2] = 0.0f;
            for (int j = p - 2; j >= k; --j)
            {
                float t = Hypot(s[j], f);
                const float cs = s[j] / t;
                const float sn = f / t;
                s[j] = t;
                if (j != k)
                {
                    f = -sn * e[j - 1];
                    e[j - 1] = cs * e[j - 1];
                }
                for (int i = 0; i < n; ++i)
                {
                    t = cs * V[i][j] + sn * V[i][p - 1];
                    V[i][p - 1] = -sn * V[i][j] + cs * V[i][p - 1];
                    V[i][j] = t;
                }
            }
            break;
        }
        case 2: // split at a negligible s(k)
        {
            // Chases e[k - 1] to the right with rotations on the left, so only U changes.
            float f = e[k - 1];
            e[k - 1] = 0.0f;
            for (int j = k; j < p; ++j)
            {
                float t = Hypot(s[j], f);
                const float cs = s[j] / t;
                const float sn = f / t;
                s[j] = t;
                f = -sn * e[j];
                e[j] = cs * e[j];
                for (int i = 0; i < m; ++i)
                {
                    t = cs * U[i][j] + sn * U[i][k - 1];
                    U[i][k - 1] = -sn * U[i][j] + cs * U[i][k - 1];
                    U[i][j] = t;
                }
            }
            break;
        }
        case 3: // one QR step
        {
            // Every entry involved is divided by the largest of them, so the squares below cannot
            // overflow.
            const float scale = std::max(
                std::max(std::max(std::max(std::fabs(s[p - 1]), std::fabs(s[p - 2])), std::fabs(e[p - 2])),
                         std::fabs(s[k])),
                std::fabs(e[k]));
            const float sp = s[p - 1] / scale;
            const float spm1 = s[p - 2] / scale;
            const float epm1 = e[p - 2] / scale;
            const float sk = s[k] / scale;
            const float ek = e[k] / scale;
            // The shift comes from the trailing 2 x 2 block of B'B, computed as c / (b + sqrt(b^2
            // + c)) with the sign of b to avoid cancellation.
            const float b = ((spm1 + sp) * (spm1 - sp) + epm1 * epm1) / 2.0f;
            const float c = (sp * epm1) * (sp * epm1);
            float shift = 0.0f;
            if (b != 0.0f || c != 0.0f)
            {
                shift = std::sqrt(b * b + c);
                if (b < 0.0f)
                    shift = -shift;
                shift = c / (b + shift);
            }
            float f = (sk + sp) * (sk - sp) + shift;
            float g = sk * ek;
            // Each j applies a right rotation (to V) and then a left rotation (to U), pushing the
            // bulge g one place down the band.
            for (int j = k; j < p - 1; ++j)
            {
                float t = Hypot(f, g);
                float cs = f / t;
                float sn = g / t;
                if (j != k)
                    e[j - 1] = t;
                f = cs * s[j] + sn * e[j];
                e[j] = cs * e[j] - sn * s[j];
                g = sn * s[j + 1];
                s[j + 1] = cs * s[j + 1];
                for (int i = 0; i < n; ++i)
                {
                    t = cs * V[i][j] + sn * V[i][j + 1];
                    V[i][j + 1] = -sn * V[i][j] + cs * V[i][j + 1];
                    V[i][j] = t;
                }
                t = Hypot(f, g);
                cs = f / t;
                sn = g / t;
                s[j] = t;
                f = cs * e[j] + sn * s[j + 1];
                s[j + 1] = -sn * e[j] + cs * s[j + 1];
                g = sn * e[j + 1];
                e[j + 1] = cs * e[j + 1];
                if (j < m - 1)
                    for (int i = 0; i < m; ++i)
                    {
                        t = cs * U[i][j] + sn * U[i][j + 1];
                        U[i][j + 1] = -sn * U[i][j] + cs * U[i][j + 1];
                        U[i][j] = t;
                    }
            }
            e[p - 2] = f;
            ++iter;
            break;
        }
        default: // convergence
        {
            // Makes the converged value non-negative and flips V's column to match.
            if (s[k] <= 0.0f)
            {
                s[k] = s[k] < 0.0f ? -s[k] : 0.0f;
                for (int i = 0; i <= pp; ++i)
                    V[i][k] = -V[i][k];
            }
            // Moves the value down past smaller ones, swapping U and V columns alongside, so S
            // ends in descending order.
            while (k < pp)
            {
                if (s[k] >= s[k + 1])
                    break;
                std::swap(s[k], s[k + 1]);
                if (k < n - 1)
                    for (int i = 0; i < n; ++i)
                        std::swap(V[i][k + 1], V[i][k]);
                if (k < m - 1)
                    for (int i = 0; i < m; ++i)
                        std::swap(U[i][k + 1], U[i][k]);
                ++k;
            }
            iter = 0;
            --p;
            break;
        }
        }
        // After more than MaxQRSteps steps without convergence the loop stops, and the unconverged
        // values stay in S as they stand.
        if (iter > MaxQRSteps)
            break;
    }
    FreeBytes(e);
    FreeBytes(work);
}

SingularValueDecomposition::~SingularValueDecomposition()
{
    FreeBytes(S);
}

FloatMatrix PseudoInverse(const FloatMatrix& a)
{
    const int m = a.GetRows();
    const int n = a.GetColumns();
    FloatMatrix result(n, m);
    // A matrix with fewer rows than columns gives an n x m result filled with NaN; with no columns
    // the result is empty.
    if (m < n || n == 0)
    {
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < m; ++j)
                result[i][j] = std::numeric_limits<float>::quiet_NaN();
        return result;
    }
    SingularValueDecomposition svd(a);
    // With m >= n, ValueCount equals n unless S could not be allocated, in which case the zero
    // matrix is returned.
    if (svd.ValueCount < n)
        return result;
    // Element (i, j) of V diag(1/s) U transposed. For a = [3; 4] the only value is 5, and the
    // result is [0.12, 0.16].
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < m; ++j)
        {
            float sum = 0.0f;
            for (int k = 0; k < n; ++k)
                sum += svd.V[i][k] * (1.0f / svd.S[k]) * svd.U[j][k];
            result[i][j] = sum;
        }
    return result;
}
