#!/usr/bin/env python3
"""Independent model of the cipher, written with Python floats (IEEE doubles),
one double operation per step. It writes the vectors that the C++ core is
checked against; the build does not need it.

    python3 tests/cipher_vectors/oracle.py CP932_DATA > tests/cipher_vectors/vectors.txt
    python3 tests/cipher_vectors/oracle.py CP932_DATA boundaries \
        > tests/cipher_vectors/boundaries.txt
"""
import math
import random
import sys
import zlib

TWO32 = 4294967296.0


class Fail(Exception):
    pass


def to_int32(x):
    v = round(x)  # ties to even
    if v < -2147483648 or v > 2147483647:
        raise Fail("overflow")
    return v


def to_byte(x):
    v = round(x)
    if v < 0 or v > 255:
        raise Fail("overflow")
    return v


def floor(x):
    return float(math.floor(x))


def trunc_rem(a, b):
    r = abs(a) % abs(b)
    return -r if a < 0 else r


def int_mod(a, b):
    a, b = to_int32(a), to_int32(b)
    if b == 0:
        raise Fail("div0")
    return trunc_rem(a, b)


def int_div(a, b):
    a, b = to_int32(a), to_int32(b)
    if b == 0:
        raise Fail("div0")
    q = abs(a) // abs(b)
    return q if (a < 0) == (b < 0) else -q


def int_xor(a, b):
    return to_int32(a) ^ to_int32(b)


def xor32(a, b):
    a_hi = floor(a / 65536.0)
    a_lo = a - 65536.0 * a_hi
    b_hi = floor(b / 65536.0)
    b_lo = b - 65536.0 * b_hi
    hi = int_xor(a_hi, b_hi)
    lo = int_xor(a_lo, b_lo)
    return 65536.0 * hi + lo


def rot_common(a, s, h):
    d = h - s
    if d < -2147483648 or d > 2147483647:
        raise Fail("overflow")
    p = 2.0 ** d
    q = floor(a / p)
    r = a - q * p
    return r * 2.0 ** s + q


def rotl(a, shift, h):
    k = to_int32(shift)
    return rot_common(a, trunc_rem(k, h), h)


def rotr(a, shift, h):
    k = to_int32(shift)
    m = trunc_rem(k, h)
    return rot_common(a, h - m, h)


def hex32(a):
    hi = floor(a / 65536.0)
    lo = a - 65536.0 * hi
    H = "%04X" % (to_int32(hi) & 0xFFFF)
    if H == "FFFF":
        H = ""
    L = "%04X" % (to_int32(lo) & 0xFFFF)
    return H + L


# Whether a key's step wraps b. The boundary cases swap in a wrap that takes
# only b above 2^32, to show that their bytes tell the two apart.
def wraps_at(b):
    return b >= TWO32


WRAPS = {"key1": wraps_at, "key2": wraps_at}


def key2_steps(units):
    """Every step's sum before the wrap, and the key."""
    b, sums = 0.0, []
    for i, u in enumerate(units, start=1):
        b = b + float(u % 256) * 256.0 ** (i % 4)
        sums.append(b)
        if WRAPS["key2"](b):
            b = b - TWO32
    return sums, b


def key1_steps(units):
    """Every step's rotation result before the wrap, and the key."""
    n = len(units)
    b, results = 0.0, []
    for i in range(1, n + 1):
        r = float(units[n - i] % 256)
        f = float(units[i - 1] % 256)
        x = b + r * 256.0 ** (i % 4)
        b = rotr(x, f, 32)
        results.append(b)
        if WRAPS["key1"](b):
            b = b - TWO32
    return results, b


def get_key2(units):
    return key2_steps(units)[1]


def get_key1(units):
    return key1_steps(units)[1]


def load_cp932(path):
    table = {}
    with open(path, "rb") as f:
        lines = f.read().split(b"\n")
    inside = False
    for raw in lines:
        line = raw.strip()
        if line.startswith(b"WCTABLE"):
            inside = True
            continue
        if line.startswith(b"ENDCODEPAGE"):
            break
        if not inside or not line.startswith(b"0x"):
            continue
        parts = line.split()
        u, c = int(parts[0], 16), int(parts[1], 16)
        table[u] = c if c < 0x100 else c - 0x10000
    return table


CP = {}


def ansi(u):
    return CP.get(u, 63)


def key_byte(N, i, j, A):
    v = (N - 1) - i // 2
    r = int(str(v)[::-1])
    # 64-bit carry of r and r / j: the quotient truncates toward zero.
    q = r // j
    x = q ^ A[j - 1]
    return trunc_rem(x, 256)


def crc_of(buf):
    return float(zlib.crc32(bytes(buf)))


def check_text(T):
    return ("0000000" + hex32(T))[-8:]


def encrypt_raw(plain, units):
    if len(plain) == 0:
        raise Fail("empty")
    L = len(plain)
    p = 4 - L % 4
    return encrypt_padded(list(plain) + [0] * (p - 1) + [p], units)


def encrypt_padded(P, units):
    """The blocks and check word of P: any bytes, a multiple of 4 long,
    whether their last byte is a true pad count or not."""
    n = len(units)
    if n == 0:
        raise Fail("empty")
    key1, key2 = get_key1(units), get_key2(units)
    A = [ansi(u) for u in units]
    N = len(P)
    out = [0] * N
    j = 1
    for i in range(0, N, 4):
        k = key_byte(N, i, j, A)
        W = float(P[i + 1] + 256 * P[i + 3] + 65536 * P[i] + 16777216 * P[i + 2])
        x1 = xor32(W, key2)
        x2 = rotr(x1, float(int_xor(k, 256) - int_mod(i, 32)), 32)
        x3 = rotl(x2, float(int_mod(k, A[n - j])), 32)
        x4 = xor32(x3, key1)
        x5 = rotr(x4, float(int_xor(k, j)), 32)
        x6 = xor32(x5, key2)
        y = TWO32 - x6
        j = 1 if j == n else j + 1
        for m in range(4):
            c = floor(y / 256.0)
            out[i + m] = to_byte(y - 256.0 * c)
            y = c
    T = xor32(crc_of(out), key2)
    H = check_text(T)
    out += [int(H[6:8], 16), int(H[4:6], 16), int(H[2:4], 16), int(H[0:2], 16)]
    return out


def decrypt(file, units, whole=False):
    """Returns the plain bytes (with whole, every decrypted byte, padding
    included), or the string 'REFUSED'; raises Fail."""
    n = len(units)
    S = len(file)
    if S < 4:
        raise Fail("short")
    ct = "".join(("0" + "%X" % file[x])[-2:] for x in (S - 1, S - 2, S - 3, S - 4))
    B = file[: S - 4]
    N = S - 4
    if N == 0:
        raise Fail("empty ciphertext")
    key1, key2 = get_key1(units), get_key2(units)
    if check_text(xor32(crc_of(B), key2)) != ct:
        return "REFUSED"
    if n == 0:
        raise Fail("empty password")
    A = [ansi(u) for u in units]
    out = [0] * N
    j = 1
    i = 0
    while i <= N - 4:
        k = key_byte(N, i, j, A)
        c = float(B[i] + 256 * B[i + 1] + 65536 * B[i + 2] + 16777216 * B[i + 3])
        z0 = 0.0 if c == 0 else TWO32 - c
        z1 = xor32(z0, key2)
        z2 = rotl(z1, float(int_xor(j, k)), 32)
        z3 = xor32(z2, key1)
        z4 = rotr(z3, float(int_mod(k, A[n - j])), 32)
        z5 = rotl(z4, float(int_xor(k, 256) - int_mod(i, 32)), 32)
        z = xor32(z5, key2)
        j = 1 if j == n else j + 1
        for m in range(4):
            q = floor(z / 256.0)
            out[i + (2 * m + 1) % 5] = to_byte(z - 256.0 * q)
            z = q
        i += 4
    if whole:
        return out
    p = out[N - 1]
    if N - p < 1:
        raise Fail("no plain data")
    return out[: N - p]


def encrypt(plain, units):
    out = encrypt_raw(plain, units)
    if any(ansi(u) < 0 for u in units):
        # A negative key byte can make the chain lose information: keep only
        # results that decrypt back.
        try:
            back = decrypt(out, units)
        except Fail:
            back = None
        if back != list(plain):
            raise Fail("verify")
    return out


def hx(b):
    return "".join("%02x" % x for x in b) or "-"


def pw(units):
    return ",".join("%04x" % u for u in units)


def pw_kind(units):
    if any(ansi(u) < 0 for u in units):
        return "negative_codes"
    if any(0xFF61 <= u <= 0xFF9F for u in units):
        return "kana"
    if any(u >= 0x80 for u in units):
        return "latin"
    return "ascii"


def outcome(fn):
    """The result field and a word for it."""
    try:
        r = fn()
    except Fail as e:
        word = {"verify": "refused_not_back", "overflow": "overflow", "div0": "division_by_zero",
                "no plain data": "pad_count_leaves_nothing"}.get(str(e), "fails")
        return "FAIL", word
    if isinstance(r, str):
        return r, "refused"
    return hx(r), "ok"


def case_name(kind, units, size, word, what=""):
    """What a case exercises: direction, password, size (and pad count), outcome."""
    name = ("encrypt" if kind == "E" else "decrypt") + "_" + pw_kind(units)
    if kind == "E":
        name += "_%dB_pad%d" % (size, 4 - size % 4)
    else:
        name += "_%dB_blocks" % size
    if what:
        name += "_" + what
    return name + "_" + word


def row(kind, units, data, fn, what=""):
    res, word = outcome(fn)
    size = len(data) if kind == "E" else len(data) - 4
    return "%s %s %s %s %s" % (kind, pw(units), hx(data), res,
                               case_name(kind, units, size, word, what))


def main():
    CP.update(load_cp932(sys.argv[1]))
    if sys.argv[2:] == ["boundaries"]:
        print("\n".join(boundary_cases()))
        return
    rng = random.Random(20261220)
    ascii_ = [u for u in range(0x20, 0x7F)]
    kana = list(range(0xFF61, 0xFFA0))
    latin = [0xE0, 0xE1, 0xE8, 0xE9, 0xEA, 0xF1, 0xF6, 0xFC, 0xC0, 0xC9, 0xD6, 0xDC, 0x0101, 0x0153]
    kanji = [0x3042, 0x3044, 0x65E5, 0x672C, 0x8A9E, 0x6F22, 0x5B57, 0x2170, 0x30A2, 0xAC00, 0x00A7]

    def password(kind):
        n = rng.choice([1, 1, 2, 3, 4, 5, 7, 8, 13, 32])
        pools = {"ascii": ascii_, "kana": kana, "latin": latin, "mixed": ascii_ + kana + latin,
                 "kanji": ascii_ + kanji, "kanjionly": kanji}
        return [rng.choice(pools[kind]) for _ in range(n)]

    out = []
    out.append("# kind password plain|file result (hex; '-' empty) name")
    kinds = ["ascii"] * 4 + ["kana", "latin", "mixed"] * 2 + ["kanji", "kanjionly"] * 3
    for t in range(900):
        kind = rng.choice(kinds)
        units = password(kind)
        L = rng.choice([1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 16, 17, 31, 64, 100, 257])
        if t % 150 == 0:
            L = rng.randint(1000, 5000)
        plain = [rng.randrange(256) for _ in range(L)]
        out.append(row("E", units, plain, lambda: encrypt(plain, units)))
    # As-written decryption of files under passwords with double-byte codes:
    # random ciphertext with a valid check word.
    for t in range(500):
        units = password(rng.choice(["kanji", "kanjionly"]))
        N = rng.choice([1, 2, 3, 4, 4, 8, 8, 12, 16, 20, 33, 64])
        B = [rng.randrange(256) for _ in range(N)]
        if t % 7 == 0:
            B[0:4] = [0, 0, 0, 0]
        T = xor32(crc_of(B), get_key2(units))
        H = check_text(T)
        f = B + [int(H[6:8], 16), int(H[4:6], 16), int(H[2:4], 16), int(H[0:2], 16)]
        what = "random_zero_word" if t % 7 == 0 else "random"
        out.append(row("D", units, f, lambda: decrypt(f, units), what))
    # One changed byte, in the ciphertext or in the check word: refused.
    for t in range(60):
        units = password(rng.choice(["ascii", "kana", "latin"]))
        plain = [rng.randrange(256) for _ in range(rng.randint(1, 40))]
        f = encrypt(plain, units)
        k = rng.randrange(len(f))
        f[k] ^= 1 << rng.randrange(8)
        what = "damaged_check_word" if k >= len(f) - 4 else "damaged_ciphertext"
        out.append(row("D", units, f, lambda: decrypt(f, units), what))
    # Check words from FFFF0000 up: stored with 00 00 in the upper bytes.
    found = 0
    units = [ord(c) for c in "Quarrel"]
    while found < 4:
        L = rng.randint(1, 3)
        plain = [rng.randrange(256) for _ in range(L)]
        f = encrypt(plain, units)
        ct = f[:-4]
        T = xor32(crc_of(ct), get_key2(units))
        if T >= 4294901760.0:
            out.append(row("E", units, plain, lambda: encrypt(plain, units), "check_word_ffff"))
            out.append(row("D", units, f, lambda: decrypt(f, units), "check_word_ffff"))
            found += 1
    out += not_back_cases()
    print("\n".join(out))


def not_back_cases():
    """Short files under kana and kanji passwords whose encryption would not
    decrypt back, found by search: each is refused when encrypting, and its
    image, decrypted as written, gives something else (named by what differs:
    the plain bytes or only the pad count)."""
    rng = random.Random(932)
    kana_kanji = ([0x3042, 0x3044, 0x3046, 0x30FC, 0x304A, 0x2500, 0x65E5, 0x672C, 0x30A2]
                  + list(range(0xFF61, 0xFFA0)) + [ord(c) for c in "abcxyz"])
    tried = [([ord(c) for c in "abcd"], [ord("b"), 0x3042, 0x30FC, 0x304A, 0x2500])]
    for _ in range(6000):
        units = [rng.choice(kana_kanji) for _ in range(rng.randint(1, 6))]
        plain = [rng.randrange(256) for _ in range(rng.randint(1, 8))]
        tried.append((plain, units))
    out, seen, plain_cases = [], set(), 0
    for plain, units in tried:
        if not any(ansi(u) < 0 for u in units):
            continue
        try:
            raw = encrypt_raw(plain, units)
        except Fail:
            continue
        try:
            back = decrypt(raw, units, whole=True)
        except Fail:
            back = None
        if back == "REFUSED":
            continue
        L = len(plain)
        if back is not None and back[:L] == plain and back[-1] == raw_pad(L):
            continue  # decrypts back
        what = "pad_count" if back is not None and back[:L] == plain else "plain_bytes"
        key = (what, L, tuple(units))
        # Every pad-count case; of the commoner plain-byte ones, a few.
        if key in seen or (what == "plain_bytes" and plain_cases >= 24):
            continue
        seen.add(key)
        plain_cases += what == "plain_bytes"
        out.append(row("E", units, plain, lambda: encrypt(plain, units), "not_back_" + what))
        out.append(row("D", units, raw, lambda: decrypt(raw, units), "not_back_" + what + "_image"))
    return out


def units_of(text):
    return [ord(c) for c in text]


def image(B, units):
    """B followed by the check word B gets under units."""
    H = check_text(xor32(crc_of(B), get_key2(units)))
    return list(B) + [int(H[6:8], 16), int(H[4:6], 16), int(H[2:4], 16), int(H[0:2], 16)]


def with_wrap_above(key, fn):
    """fn's outcome when the key's wrap takes only sums above 2^32."""
    WRAPS[key] = lambda b: b > TWO32
    try:
        return outcome(fn)
    finally:
        WRAPS[key] = wraps_at


def boundary_cases():
    """Named cases, each on one limit of the rules. Each key case holds a
    password whose key step lands where its name says (asserted here)."""
    out = ["# kind password input result name: the limits of the rules, one a line"]

    def line(kind, name, units, data, fn):
        res, _ = outcome(fn)
        out.append("%s %s %s %s %s" % (kind, pw(units), hx(data), res, name))
        return res

    def enc(name, units, plain):
        return line("E", name, units, plain, lambda: encrypt(plain, units))

    def dec(name, units, f):
        return line("D", name, units, f, lambda: decrypt(f, units))

    def both(name, units, plain, tells_wrap=None):
        """Encrypts, and decrypts what that wrote; with tells_wrap, both bytes
        must differ where the key's wrap takes only sums above 2^32."""
        res = enc(name + "_encrypt", units, plain)
        assert res != "FAIL", name
        f = encrypt(plain, units)
        dec(name + "_decrypt", units, f)
        if tells_wrap:
            assert with_wrap_above(tells_wrap, lambda: encrypt(plain, units))[0] != res, name
            assert with_wrap_above(tells_wrap, lambda: decrypt(f, units))[0] != hx(plain), name

    plain = list(b"boundary!")
    # Key2: a sum of 2^32 wraps to 0. Groups of positions 4, 8, 12 (weight 1)
    # sum to 0x100 and the others to 0xFF, so step 12 adds up to 2^32 + d.
    for d, what in ((-1, "2p32_minus_1"), (0, "2p32"), (1, "2p32_plus_1")):
        units = units_of("U" * 11 + chr(ord("V") + d))
        sums, _ = key2_steps(units)
        assert sums[11] == TWO32 + d
        both("key2_sum_%s_at_last_step" % what, units, plain, "key2" if d == 0 else None)
    units = units_of("U" * 11 + "V") + [0x0100]  # adds 0: an unwrapped 2^32 would stay
    assert key2_steps(units)[0][11] == TWO32
    both("key2_sum_2p32_at_step_12_then_low_byte_0", units, plain, "key2")
    units = units_of("U" * 11 + "VU")
    assert key2_steps(units)[0][11] == TWO32
    both("key2_sum_2p32_at_step_12_of_13", units, plain)
    # Key1: amounts 0 ('@') in steps 1 to 12 make those steps plain sums of
    # characters 24 down to 13, as in Key2; the rotation then gives x itself.
    for d, what in ((-1, "2p32_minus_1"), (0, "2p32"), (1, "2p32_plus_1")):
        units = units_of("@" * 12 + chr(ord("V") + d) + "U" * 11)
        results, _ = key1_steps(units)
        assert results[11] == TWO32 + d
        both("key1_rotation_%s_at_step_12_amount_0" % what, units, plain,
             "key1" if d == 0 else None)
    # Amount 1 ('A' at step 12): x = 2^32 - 1, 2^32 + 1, 2^32 + 3 rotate to
    # 2^32 - 1, 2^32 (the rotation of x past 2^32 adds 2^31) and 2^32 + 1.
    for c, d, what in (("U", -1, "2p32_minus_1"), ("W", 0, "2p32"), ("Y", 1, "2p32_plus_1")):
        units = units_of("@" * 11 + "A" + c + "U" * 11)
        results, _ = key1_steps(units)
        assert results[11] == TWO32 + d
        both("key1_rotation_%s_at_step_12_amount_1" % what, units, plain,
             "key1" if d == 0 else None)

    pwd = units_of("pw")
    # Short plain data: every pad count, 0 and 255 among the bytes.
    for L in range(1, 6):
        both("plain_%d_bytes_pad_%d" % (L, 4 - L % 4), pwd, [0xFF, 0, 0x80, 1, 0x7F][:L])
    for L in (7, 8, 9):
        both("plain_%d_bytes_block_edge" % L, pwd, list(range(0xF0, 0xF0 + L)))
    # Files too short to hold a block.
    for S in range(0, 5):
        dec("file_%d_bytes_fails" % S, pwd, [0x5A] * S)
    for N in (1, 2, 3):
        f = image([0xA5] * N, pwd)
        dec("file_%d_bytes_no_whole_block_gives_%d_zero_bytes" % (N + 4, N), pwd, f)
        f[-1] ^= 1
        dec("file_%d_bytes_check_word_changed_refused" % (N + 4), pwd, f)
    f = image(encrypt(list(range(1, 9)), pwd)[:8] + [0x33], pwd)
    dec("ciphertext_9_bytes_last_byte_stays_0_pad_count_0", pwd, f)
    # The pad count as decryption reads it: the last decrypted byte only.
    for last, what in ((0, "0_keeps_every_byte"), (4, "4_whole_pad_block"),
                       (5, "5_beyond_a_block"), (7, "7_keeps_1_byte"),
                       (8, "8_leaves_nothing_fails"), (255, "255_fails")):
        P = [0x10, 0x11, 0x12, 0x13, 0xEE, 0xEE, 0xEE, last]
        dec("pad_count_%s" % what, pwd, encrypt_padded(P, pwd))
    # A block whose last XOR gives 0 is stored as four zero bytes.
    P0 = decrypt(image([0] * 4 + [0x44] * 8, pwd), pwd, whole=True)[:4]
    plain = P0 + [9, 8, 7, 6]
    assert encrypt(plain, pwd)[:4] == [0, 0, 0, 0]
    both("block_stored_as_zero_word", pwd, plain)
    # The key byte's digit count changes (99 to 100, 999 to 1000, 9999 to
    # 10000) inside these files; 1200 reads back as 21.
    rng = random.Random(4)
    for L in (150, 1500, 15000):
        both("plain_%d_bytes_key_digits_change" % L, pwd, [rng.randrange(256) for _ in range(L)])
    # Character codes: the largest (U+F8F3 gives 255), 1, one the code page
    # cannot represent (63), the most negative (U+3000, -32448) and the
    # negative one nearest 0 (U+9ED1, -949).
    plain = list(b"codes at their limits")
    both("code_255", [0xF8F3, ord("k")], plain)
    both("code_255_alone", [0xF8F3], plain)
    both("code_1", [0x0001, ord("k")], plain)
    both("code_unrepresentable_is_63", [0x0100, ord("k")], plain)
    for u, what in ((0x3000, "most_negative"), (0x9ED1, "negative_nearest_0")):
        for units, who in (([u], "alone"), ([ord("k"), u], "second")):
            for L in (1, 9):
                name = "code_%s_%s_%d_bytes" % (what, who, L)
                enc(name + "_encrypt", units, plain[:L])
                B = [rng.randrange(256) for _ in range(4 * ((L + 4) // 4))]
                dec(name + "_decrypt_as_written", units, image(B, units))
    # A code of 0 (U+0000) as the divisor of the mirrored amount.
    nul_last = [ord("a"), 0]
    enc("code_0_mirrored_in_block_1_division_by_zero", nul_last, [1])
    dec("code_0_mirrored_in_block_1_decrypt_division_by_zero", nul_last, image([7] * 4, nul_last))
    dec("code_0_check_word_changed_refused_first", nul_last,
        image([7] * 4, nul_last)[:-1] + [image([7] * 4, nul_last)[-1] ^ 1])
    nul_first = [0, ord("a")]
    both("code_0_never_mirrored_in_one_block", nul_first, [1, 2, 3])
    enc("code_0_mirrored_in_block_2_division_by_zero", nul_first, [1, 2, 3, 4])
    names = [l.split()[-1] for l in out[1:]]
    assert len(names) == len(set(names)), "names repeat"
    return out


def raw_pad(L):
    return 4 - L % 4


if __name__ == "__main__":
    main()
