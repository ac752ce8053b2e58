// The 2D and 3D vectors of doubles of the geometry code: plain values, archived through free
// operators with their own schema byte so that transform bodies can embed them.
#pragma once

class qcArchive;

struct qc2Vect {
    double x = 0;
    double y = 0;

    constexpr qc2Vect() noexcept = default;
    constexpr qc2Vect(double x_, double y_) noexcept : x(x_), y(y_) {}

    void assign(const qc2Vect& other) noexcept { *this = other; }
    void get(qc2Vect& target) const noexcept { target = *this; }

    friend bool operator==(const qc2Vect&, const qc2Vect&) noexcept = default;
};

struct qc3Vect {
    double x = 0;
    double y = 0;
    double z = 0;

    constexpr qc3Vect() noexcept = default;
    constexpr qc3Vect(double x_, double y_, double z_) noexcept : x(x_), y(y_), z(z_) {}

    void assign(const qc3Vect& other) noexcept { *this = other; }
    void get(qc3Vect& target) const noexcept { target = *this; }

    friend bool operator==(const qc3Vect&, const qc3Vect&) noexcept = default;
};

// Version byte 0, then x and y (17 bytes).
void qf_archive2Vect(qcArchive& a, qc2Vect& v);
// Version byte 0, then x, y and z (25 bytes).
void qf_archive3Vect(qcArchive& a, qc3Vect& v);
