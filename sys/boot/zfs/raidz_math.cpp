// RAID-Z reconstruction: arithmetic in GF(2^8), the inversion of the parity rows for the
// missing data columns, and the rebuilding of those columns byte by byte.
#include <utility>

#include "lib/libstand/stand.h"
#include "sys/boot/zfs/raidz.h"

namespace ldr {
namespace {

// GF(2^8) with the polynomial x^8 + x^4 + x^3 + x^2 + 1 and generator 2.
constexpr std::uint8_t mul2(std::uint8_t x) {
    return static_cast<std::uint8_t>(x << 1 ^ ((x & 0x80) != 0 ? 0x1D : 0));
}

struct gf_tables {
    std::uint8_t pow2[256]; // pow2[255] = pow2[0] = 1
    std::uint8_t log2[256]; // log2[0] is never consulted
};

constexpr gf_tables make_gf_tables() {
    gf_tables t{};
    std::uint8_t x = 1;
    for (int i = 0; i < 256; i++) {
        t.pow2[i] = x;
        if (i < 255) {
            t.log2[x] = static_cast<std::uint8_t>(i);
        }
        x = mul2(x);
    }
    return t;
}

constexpr gf_tables gf = make_gf_tables();
static_assert(gf.pow2[8] == 0x1D && gf.log2[3] == 25 && gf.pow2[255] == 1);

// a × 2^e, for e from 0 to 255.
constexpr std::uint8_t exp2_mul(std::uint8_t a, unsigned e) {
    if (a == 0) {
        return 0;
    }
    unsigned sum = gf.log2[a] + e;
    return gf.pow2[sum > 255 ? sum - 255 : sum];
}

constexpr std::uint8_t mul(std::uint8_t a, std::uint8_t b) {
    return b == 0 ? 0 : exp2_mul(a, gf.log2[b]);
}

constexpr std::uint8_t inverse(std::uint8_t a) {
    return gf.pow2[255 - gf.log2[a]];
}

// dst ^= coefficient × src over `size` bytes.
void add_multiple(std::uint8_t *dst, const std::uint8_t *src, std::uint64_t size,
                  std::uint8_t coefficient) {
    if (coefficient == 1) {
        for (std::uint64_t x = 0; x < size; x++) {
            dst[x] ^= src[x];
        }
        return;
    }
    std::uint8_t product[256];
    for (int v = 0; v < 256; v++) {
        product[v] = mul(static_cast<std::uint8_t>(v), coefficient);
    }
    for (std::uint64_t x = 0; x < size; x++) {
        dst[x] ^= product[src[x]];
    }
}

} // namespace

int raidz_reconstruct(raidz_map *map, const int *targets, int ntargets) {
    const int nparity = static_cast<int>(map->firstdatacol);
    const int ndata = static_cast<int>(map->cols) - nparity;
    // The targets are those asked for and every column that has an error.
    auto target = [&](int c) {
        for (int i = 0; i < ntargets; i++) {
            if (targets[i] == c) {
                return true;
            }
        }
        return map->col[c].error != 0;
    };
    int missing[RAIDZ_MAXPARITY]; // data columns to rebuild, as data-column numbers
    int nmissing = 0;
    for (int c = nparity; c < static_cast<int>(map->cols); c++) {
        if (target(c)) {
            if (nmissing == RAIDZ_MAXPARITY) {
                return -1;
            }
            missing[nmissing++] = c - nparity;
        }
    }
    // Each missing column takes the next parity column that is no target.
    int parity[RAIDZ_MAXPARITY];
    int code = 0;
    for (int i = 0, p = 0; i < nmissing; i++, p++) {
        while (p < nparity && target(p)) {
            p++;
        }
        if (p == nparity) {
            return -1;
        }
        parity[i] = p;
        code |= 1 << p;
    }
    if (nmissing == 0) {
        return code;
    }
    // Row i: parity column parity[i] over the data columns, entry j = 2^(p × (n − 1 − j)).
    // The missing columns' part of the rows, inverted by Gauss-Jordan elimination.
    std::uint8_t a[RAIDZ_MAXPARITY][RAIDZ_MAXPARITY];
    std::uint8_t inv[RAIDZ_MAXPARITY][RAIDZ_MAXPARITY] = {};
    auto entry = [&](int i, int j) {
        return exp2_mul(1, static_cast<unsigned>(parity[i] * (ndata - 1 - j)) % 255);
    };
    for (int i = 0; i < nmissing; i++) {
        for (int l = 0; l < nmissing; l++) {
            a[i][l] = entry(i, missing[l]);
        }
        inv[i][i] = 1;
    }
    for (int l = 0; l < nmissing; l++) {
        int pivot = l;
        while (pivot < nmissing && a[pivot][l] == 0) {
            pivot++;
        }
        if (pivot == nmissing) {
            return -1; // these columns are not independent (a group far wider than 255)
        }
        for (int k = 0; k < nmissing; k++) {
            std::swap(a[l][k], a[pivot][k]);
            std::swap(inv[l][k], inv[pivot][k]);
        }
        std::uint8_t scale = inverse(a[l][l]);
        for (int k = 0; k < nmissing; k++) {
            a[l][k] = mul(a[l][k], scale);
            inv[l][k] = mul(inv[l][k], scale);
        }
        for (int i = 0; i < nmissing; i++) {
            std::uint8_t factor = a[i][l];
            if (i == l || factor == 0) {
                continue;
            }
            for (int k = 0; k < nmissing; k++) {
                a[i][k] ^= mul(a[l][k], factor);
                inv[i][k] ^= mul(inv[l][k], factor);
            }
        }
    }
    // Missing column l = Σ inv[l][i] × (parity i + Σ over present data j of entry(i, j) × j).
    for (int l = 0; l < nmissing; l++) {
        raidz_col &out = map->col[nparity + missing[l]];
        memset(out.data, 0, out.size);
    }
    for (int i = 0; i < nmissing; i++) {
        const raidz_col &p = map->col[parity[i]];
        for (int l = 0; l < nmissing; l++) {
            raidz_col &out = map->col[nparity + missing[l]];
            add_multiple(out.data, p.data, out.size < p.size ? out.size : p.size, inv[l][i]);
        }
    }
    for (int j = 0; j < ndata; j++) {
        const raidz_col &d = map->col[nparity + j];
        if (target(nparity + j)) {
            continue;
        }
        for (int l = 0; l < nmissing; l++) {
            std::uint8_t coefficient = 0;
            for (int i = 0; i < nmissing; i++) {
                coefficient ^= mul(inv[l][i], entry(i, j));
            }
            raidz_col &out = map->col[nparity + missing[l]];
            if (coefficient != 0) {
                add_multiple(out.data, d.data, out.size < d.size ? out.size : d.size, coefficient);
            }
        }
    }
    return code;
}

} // namespace ldr
