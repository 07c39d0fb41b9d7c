#!/usr/bin/python3
"""Writes the seed corpus of the fuzz targets, fuzz/corpus/<name>/<seed>,
in the byte encoding of fuzz/byte_reader.h: small models among outliers
(lines, a plane with two carriers per point, covariances, the three kernels),
data with NaN, infinities, huge, tiny and subnormal values, and inputs that
once made LAPACK hang.
Run it from anywhere: /usr/bin/python3 fuzz/make_corpus.py"""

import os
import struct

SPECIAL = {'nan': 200, 'inf': 201, '-inf': 202, '-0': 203, 'max': 204, '-max': 205,
           'min': 206, 'denorm': 207, '-denorm': 208, 1e300: 209, -1e300: 210,
           1e-300: 211, 1e154: 212, -1e154: 213, 1e-160: 214, 'eps': 215}


def grid(x):
    """The byte of a multiple of 1/8 in -12.5 ... 12.375."""
    g = round(x * 8)
    assert g == x * 8 and -100 <= g <= 99, x
    return 2 * g if g >= 0 else -2 * g - 1


def num(x):
    """Bytes of one number: a grid value, a special (by name), or a tuple
    ('scaled', x, e) for x * 10**e (e a multiple of 40 in -320 ... 280), or
    ('raw', x) for the eight bytes of a double."""
    if isinstance(x, tuple):
        if x[0] == 'scaled':
            return [224 + x[2] // 40, grid(x[1])]
        return [248] + list(struct.pack('<d', x[1]))
    if isinstance(x, str) or x in SPECIAL:
        return [SPECIAL[x]]
    return [grid(x)]


def nums(values):
    return [b for v in values for b in num(v)]


def size(value, lo):
    return [value - lo]


def points(numbers):
    """Stored point numbers 1 ... n (no fraction)."""
    return [p - 1 for p in numbers]


# A line y = x/2 + 1: eight points on it (two an eighth off), four outliers.
LINE = [(-4, -1), (-3, -0.5), (-2, 0.125), (-1, 0.5), (0, 1), (1, 1.5), (2, 2), (3, 2.375),
        (-3, 3), (2, -2), (0, 4), (3, -1)]
LINE_CARRIERS = [c for p in LINE for c in p]
LINE_PAIRS = [1, 5, 2, 7, 3, 6, 9, 10, 4, 8, 1, 11]

# A plane z = x + y in 3-D, two carriers per point (the second a noisy copy).
PLANE = []
for x, y, off in [(0, 0, 0), (1, 0, 0), (0, 1, 0), (1, 1, 0), (2, -1, 0), (-1, 2, 0),
                  (2, 2, 3), (-2, 1, -2)]:
    PLANE += [x, y, x + y + off, x + 0.125, y, x + y + off]

HOSTILE = [0, 0, 'nan', 1, 'inf', -1, 1e300, 1e300, 'denorm', '-denorm', 1e154, -1e154,
           ('scaled', 3, -320), ('scaled', 1, 280), '-0', 'max', ('raw', 2.5e-310), 0.125,
           'min', 'eps', 1e-160, '-inf', 1, 1]


def fit_from_subsets(m, k, f, n, h, d, kernel, skip, refine, report, carriers, subsets,
                     bandwidths, cov=None):
    out = size(m, 1) + size(k, 1) + size(f, 1) + size(n, 0) + size(h, 1) + size(d, 0)
    out += [kernel, skip, refine, report]
    out += [1 if cov else 0] + nums(carriers)
    if cov:
        out += cov
    return out + points(subsets) + nums(bandwidths)


def separate_inliers(m, k, f, n, kernel, axis, carriers, theta, alpha, bandwidths, cov=None):
    out = size(m, 1) + size(k, 1) + size(f, 1) + size(n, 0) + [kernel, axis]
    out += [1 if cov else 0] + nums(carriers)
    if cov:
        out += cov
    out += [theta] if axis else nums(theta)
    return out + nums(alpha) + nums(bandwidths)


def score_fractions(m, k, f, n, h, d, skip, carriers, subsets, offset, cov=None):
    out = size(m, 1) + size(k, 1) + size(f, 1) + size(n, 0) + size(h, 1) + size(d, 0) + [skip]
    out += [1 if cov else 0] + nums(carriers)
    if cov:
        out += cov
    return out + points(subsets) + nums([offset])


def inliers_for_fraction(m, k, f, n, h, skip, carriers, subset, fraction_byte, cov=None):
    out = size(m, 1) + size(k, 1) + size(f, 1) + size(n, 0) + size(h, 1) + [skip]
    out += [1 if cov else 0] + nums(carriers)
    if cov:
        out += cov
    return out + points(subset) + [fraction_byte]


def identity_scaled(scales):
    """Covariance form 1: s * I per carrier."""
    return [1] + nums(scales)


def diagonals(values):
    """Covariance form 3: a diagonal per carrier."""
    return [3] + nums(values)


SEEDS = {
    'fit_from_subsets': {
        'line_refined': fit_from_subsets(2, 1, 1, 12, 2, 6, 0, 0, 1, 1, LINE_CARRIERS,
                                         LINE_PAIRS, [0.25]),
        'line_covariances_gaussian': fit_from_subsets(
            2, 1, 1, 12, 2, 6, 1, 0, 1, 1, LINE_CARRIERS, LINE_PAIRS, [0.5],
            identity_scaled([1, 2, 1, 0.5, 1, 1, 4, 1, 1, 1, 0.25, 1])),
        'plane_two_carriers_tukey': fit_from_subsets(
            3, 1, 2, 8, 3, 3, 2, 0, 0, 0, PLANE, [1, 2, 3, 4, 5, 6, 1, 7, 8], [0.5]),
        'homogeneous_two_constraints': fit_from_subsets(
            3, 2, 1, 8, 1, 4, 0, 1, 1, 1, PLANE[:24], [1, 2, 3, 4], [0.5, -0.25]),
        'hostile_refined': fit_from_subsets(2, 1, 1, 12, 2, 6, 0, 0, 1, 1, HOSTILE,
                                            LINE_PAIRS, [1e-300], [0] + nums(HOSTILE * 2)),
    },
    'separate_inliers': {
        'line_axis': separate_inliers(2, 1, 1, 12, 0, 1, LINE_CARRIERS, 1, [1], [0.5]),
        'line_theta': separate_inliers(2, 1, 1, 12, 1, 0, LINE_CARRIERS, [-0.5, 1], [1], [0.25]),
        'plane_covariances': separate_inliers(
            3, 2, 2, 8, 2, 1, PLANE, 0, [0, 1], [0.5, 0.5],
            diagonals([1, 1, 1, 2, 2, 2] * 8)),
        'hostile': separate_inliers(2, 2, 1, 12, 1, 0, HOSTILE, ['nan', 1, 0, 1e300],
                                    [0, 'inf'], [1e-300, 4]),
    },
    'score_fractions': {
        'line': score_fractions(2, 1, 1, 12, 2, 6, 0, LINE_CARRIERS, LINE_PAIRS, 0.5),
        'plane_covariances': score_fractions(
            3, 1, 2, 8, 3, 2, 0, PLANE, [1, 2, 3, 6, 7, 8], 0.25,
            identity_scaled([1, 0.5] * 8)),
        'hostile': score_fractions(2, 1, 1, 12, 2, 6, 1, HOSTILE, LINE_PAIRS, 'nan',
                                   [2] + nums(['inf', 0, 0, 1e-300])),
    },
    'inliers_for_fraction': {
        'line_fraction_040': inliers_for_fraction(2, 1, 1, 12, 2, 0, LINE_CARRIERS, [1, 5], 80),
        'plane_all_points': inliers_for_fraction(
            3, 1, 2, 8, 3, 0, PLANE, [1, 2, 3], 0xF3, diagonals([1, 2, 3] * 16)),
        'hostile': inliers_for_fraction(2, 1, 1, 12, 2, 1, HOSTILE, [3, 4], 0xF4,
                                        [0] + nums(HOSTILE * 2)),
    },
}


# Inputs on which DGESVD, handed an infinity or a NaN, loops for ever: they
# keep the check that the core never passes such matrices to LAPACK.
NONFINITE_SVD = {
    'fit_from_subsets': '020000020301000f2c0001088a03c90fd1d1cfd00001020304050405000607082828'
                        '282828282828282828282828282828282828282828282828282828282828',
    'separate_inliers': 'ff020101080201222002ced7d6ca10ffffffffffffffffffffffffffffffffffffff'
                        'ffffffffffffffffffffffffffffff10d1ced0d4d5d830e710cbccf86c3f9a5c0520'
                        '2020000010ffff85c810c9300808',
    'score_fractions': 'fefd01080202000100cd220f100f20100d201f102f1d102f011008100100000d08'
                       '100810081008103f08100100000008',
    'inliers_for_fraction': '0200010802d7d6ca10100203f4100010120010203010001010021010101020'
                            '121020200f10220f1020301020301020301020301020301020301020301020'
                            '30102030000102f3',
}
for target, data in NONFINITE_SVD.items():
    SEEDS[target]['nonfinite_svd'] = list(bytes.fromhex(data))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for target, seeds in SEEDS.items():
        folder = os.path.join(here, 'corpus', target)
        os.makedirs(folder, exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(folder, name), 'wb') as out:
                out.write(bytes(data))


if __name__ == '__main__':
    main()
