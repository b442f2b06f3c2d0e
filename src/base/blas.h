#pragma once
// Declarations of the Fortran BLAS and LAPACK routines the library calls. Arguments go by
// address, matrices are column-major, and every character argument has a hidden length argument
// at the end of the list.
#include <cstddef>

extern "C" {
void dgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k,
            const double* alpha, const double* a, const int* lda, const double* b, const int* ldb,
            const double* beta, double* c, const int* ldc, std::size_t transa_len,
            std::size_t transb_len);
// Generalised eigenproblem A x = lambda B x (right eigenvectors only with jobvr "V").
void dgegv_(const char* jobvl, const char* jobvr, const int* n, double* a, const int* lda,
            double* b, const int* ldb, double* alphar, double* alphai, double* beta, double* vl,
            const int* ldvl, double* vr, const int* ldvr, double* work, const int* lwork,
            int* info, std::size_t jobvl_len, std::size_t jobvr_len);
}

extern "C" {
// Eigenvalues (ascending) and, for jobz "V", orthonormal eigenvectors of a symmetric matrix.
void dsyev_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* w,
            double* work, const int* lwork, int* info, std::size_t jobz_len, std::size_t uplo_len);
void ssyev_(const char* jobz, const char* uplo, const int* n, float* a, const int* lda, float* w,
            float* work, const int* lwork, int* info, std::size_t jobz_len, std::size_t uplo_len);
// Symmetric positive definite tridiagonal solve: d (n) and e (n - 1) are overwritten by the
// factorisation, b (ldb x nrhs) by the solution.
void sptsv_(const int* n, const int* nrhs, float* d, float* e, float* b, const int* ldb,
            int* info);
// General tridiagonal solve by Gaussian elimination with partial pivoting: dl, d, du are the
// sub-, main and super-diagonal, all overwritten.
void sgtsv_(const int* n, const int* nrhs, float* dl, float* d, float* du, float* b,
            const int* ldb, int* info);
// Least squares min |A x - b| by QR (minimum norm when underdetermined); lwork -1 queries the
// workspace size into work[0].
void dgels_(const char* trans, const int* m, const int* n, const int* nrhs, double* a,
            const int* lda, double* b, const int* ldb, double* work, const int* lwork, int* info,
            std::size_t trans_len);
// Householder QR of a (m x n): R in the upper triangle, the reflectors below it and in tau
// (min(m, n)); lwork -1 queries the workspace size into work[0].
void dgeqrf_(const int* m, const int* n, double* a, const int* lda, double* tau, double* work,
             const int* lwork, int* info);
// Estimate of the reciprocal condition number of a triangular matrix in the 1-norm (norm "1")
// or the infinity-norm ("I"); work holds 3 n doubles, iwork n ints.
void dtrcon_(const char* norm, const char* uplo, const char* diag, const int* n, const double* a,
             const int* lda, double* rcond, double* work, int* iwork, int* info,
             std::size_t norm_len, std::size_t uplo_len, std::size_t diag_len);
}

extern "C" {
// Eigenvalues (wr + i wi, in no particular order) and, for jobvl/jobvr "V", left/right
// eigenvectors of a general square matrix; a is overwritten.
void dgeev_(const char* jobvl, const char* jobvr, const int* n, double* a, const int* lda,
            double* wr, double* wi, double* vl, const int* ldvl, double* vr, const int* ldvr,
            double* work, const int* lwork, int* info, std::size_t jobvl_len,
            std::size_t jobvr_len);
}

extern "C" {
// Double-precision form of sptsv_: d (n) and e (n - 1) overwritten by the factorisation, b by
// the solution.
void dptsv_(const int* n, const int* nrhs, double* d, double* e, double* b, const int* ldb,
            int* info);
}
