/// \file
/// The 2D and 3D vectors of doubles of the geometry code: plain values, archived through free
/// operators with their own schema byte so that transform bodies can embed them.
#pragma once

#include <vector>

class qcArchive;

/// A point or displacement of the plane, in the units of the space it belongs to (image pels,
/// client units, a target's units). A plain value, made from its coordinates.
struct qc2Vect {
    /// Horizontal coordinate; for an image, pels to the right.
    double x = 0;
    /// Vertical coordinate; for an image, pels downward.
    double y = 0;

    constexpr qc2Vect() noexcept = default;
    /// The point (x_, y_).
    constexpr qc2Vect(double x_, double y_) noexcept : x(x_), y(y_) {}

    /// Copies other, as the assignment does.
    void assign(const qc2Vect& other) noexcept { *this = other; }
    /// Copies this into target.
    void get(qc2Vect& target) const noexcept { target = *this; }

    /// Exact comparison of both coordinates.
    friend bool operator==(const qc2Vect&, const qc2Vect&) noexcept = default;
};

/// A point or displacement of space, in the units of its frame. A plain value, made from its
/// coordinates.
struct qc3Vect {
    /// First coordinate.
    double x = 0;
    /// Second coordinate.
    double y = 0;
    /// Third coordinate: for a camera frame, the depth along the optical axis.
    double z = 0;

    constexpr qc3Vect() noexcept = default;
    /// The point (x_, y_, z_).
    constexpr qc3Vect(double x_, double y_, double z_) noexcept : x(x_), y(y_), z(z_) {}

    /// Copies other, as the assignment does.
    void assign(const qc3Vect& other) noexcept { *this = other; }
    /// Copies this into target.
    void get(qc3Vect& target) const noexcept { target = *this; }

    /// Exact comparison of the three coordinates.
    friend bool operator==(const qc3Vect&, const qc3Vect&) noexcept = default;
};

/// Version byte 0, then x and y (17 bytes).
void qf_archive2Vect(qcArchive& a, qc2Vect& v);
/// Version byte 0, then x, y and z (25 bytes).
void qf_archive3Vect(qcArchive& a, qc3Vect& v);

/// Version byte 0, the element count (32-bit unsigned), then the elements. A version other than 0
/// raises qcArchive::UnknownVersion without a file (line 0). Loading grows a vector of its own as
/// the elements arrive, so a corrupt count allocates nothing beyond the bytes really there, and
/// `v` changes only once every element was read.
qcArchive& qf_archiveDoubleVector(qcArchive& a, std::vector<double>& v);

/// Vectors of points and of 32-bit integers in the same layout (each point through
/// qf_archive2Vect), loaded the same way.
qcArchive& qf_archive2VectVector(qcArchive& a, std::vector<qc2Vect>& v);
/// The same for 32-bit integers.
qcArchive& qf_archiveIntVector(qcArchive& a, std::vector<int>& v);
