// The group loop of the x86 vector rows, written once over the lane
// operations of one instruction set. Each row's file defines its operations
// as `struct Lanes` and LUMENWICK_LANES_TARGET as its target attribute, then
// includes this file inside its own unnamed namespace, so every row compiles
// the body for its own instructions. No include guard: once per row.
//
// Lanes holds: V (a register of kLanes words), Mask (which lanes a test
// holds for), Set1, Zero, Iota (0, 1, 2, ...), Repeat128 (the same
// four words in every 128 bits), Load (words), LoadBytes, Store, Add, Sub,
// MulLo, And, Xor, the shifts ShiftLeft32<n>, ShiftRight32<n>,
// ShiftRight64<n> and ShiftRightEach32, MulEvenU32 (the
// 64-bit products of the even words), OddFrom (the even words of one, the
// odd of the other), Negative, Select, ShuffleBytes, Rotr, Rotl.

// The group loop in its four forms; RowGroups picks one per run of blocks.
struct LanesRow {
  template <bool kTen, bool kEncrypt>
  LUMENWICK_LANES_TARGET static void Groups(const KernelSetup& s, int digits,
                                            std::int64_t first, std::int64_t groups,
                                            const std::uint8_t* in, std::uint8_t* out) {
    using V = Lanes::V;
    constexpr int kLanes = Lanes::kLanes;
    const V lane = Lanes::Iota();
    const V key1 = Lanes::Set1(static_cast<int>(s.key1));
    const V key2 = Lanes::Set1(static_cast<int>(s.key2));
    const V zero = Lanes::Zero();
    const V c255 = Lanes::Set1(255), c31 = Lanes::Set1(31);
    const V c7 = Lanes::Set1(7);
    // Input word from bytes +1, +3, +0, +2; plain bytes back in that order.
    const V to_word = Lanes::Repeat128(0x02000301, 0x06040705, 0x0A080B09, 0x0E0C0F0D);
    const V to_plain = Lanes::Repeat128(0x01030002, 0x05070406, 0x090B080A, 0x0D0F0C0E);
    // The table pointers in locals: the stores to `out` may alias the
    // setup, and would make every group load them again.
    const std::uint32_t* const jv = s.j.data();
    const std::uint32_t* const code = s.code.data();
    const std::uint32_t* const mirror = s.mirror.data();
    const std::uint32_t* const mirror_recip = s.mirror_recip.data();
    const std::uint32_t* const div_mul = s.div_mul.data();
    const std::uint32_t* const div_high_shift = s.div_high_shift.data();
    const std::uint32_t* const q_e9 = s.q_e9.data();
    const std::uint32_t* const r_e9 = s.r_e9.data();
    const auto n = static_cast<std::uint64_t>(s.n);
    const std::uint64_t last_index = s.last_index;
    // The last two digits u = u0 - 2t of the lanes (t = 0 .. W-1, plus 100
    // after a borrow) as windows of tables over the 50 values of u with the
    // parity of v, highest first, loaded where u0 starts: digit terms, the
    // second digit (ten digits) and where a lane borrowed, in place of the
    // digit arithmetic per group. Entry i holds u = parity + 2 ((99 - i) mod
    // 50), so the window of u0 starts at 49 - u0 / 2 and lane t of it
    // borrowed when i > 49.
    const auto parity =
        static_cast<std::uint32_t>((s.last_index - 2 * static_cast<std::uint64_t>(first)) & 1);
    constexpr int kTable = 49 + kLanes;
    std::uint32_t low_digit[kTable], terms[kTable], borrowed[kTable];
    for (int i = 0; i < kTable; ++i) {
      const std::uint32_t u = parity + 2 * static_cast<std::uint32_t>((99 - i) % 50);
      low_digit[i] = u % 10;
      terms[i] = 2 * (kTen ? (u / 10) * kE8
                           : (u % 10) * static_cast<std::uint32_t>(Pow10(digits - 1)) +
                                 (u / 10) * static_cast<std::uint32_t>(Pow10(digits - 2)));
      borrowed[i] = i > 49 ? 0xFFFFFFFFu : 0;
    }
    // b = first + W g + t and W is a multiple of 8: b mod 8 of each lane
    // is the same in every group.
    const V four_b_mod8 = Lanes::ShiftLeft32<2>(
        Lanes::And(Lanes::Add(Lanes::Set1(static_cast<int>(first & 7)), lane), c7));
    // The digits step from group to group; rev(H0) and rev(H0 - 1) are
    // put in every lane only when H0 moves (about every 100 / 2W groups).
    GroupDigits dg(static_cast<std::uint32_t>(Pow10(digits - 3)));
    dg.At(last_index - 2 * static_cast<std::uint64_t>(first));
    V rev_hi = Lanes::Set1(static_cast<int>(2 * dg.hi));
    V rev_lo = Lanes::Set1(static_cast<int>(2 * dg.lo));
    std::uint64_t x = static_cast<std::uint64_t>(first) % n;
    for (std::int64_t g = 0; g < groups; ++g, in += 4 * kLanes, out += 4 * kLanes) {
      const int w = 49 - static_cast<int>(dg.u0 / 2);
      const Lanes::Mask borrow = Lanes::Negative(Lanes::Load(&borrowed[w]));
      const V c = Lanes::Select(borrow, rev_hi, rev_lo);
      const V d0 = kTen ? Lanes::Load(&low_digit[w]) : zero;
      // 2r: the table and the rev(H) lanes are doubled.
      V num2 = Lanes::Add(Lanes::Load(&terms[w]), c);
      if constexpr (kTen) {
        const V t = Lanes::MulLo(d0, Lanes::Load(&r_e9[x]));
        num2 = Lanes::Add(num2, Lanes::Add(t, t));
      }
      // The high words of 2r m: the even lanes' from their products' odd
      // words, the odd lanes' with their multipliers in the even places,
      // from one entry on (the tables run kMaxLanes past n).
      const V p_even = Lanes::MulEvenU32(num2, Lanes::Load(&div_mul[x]));
      const V p_odd =
          Lanes::MulEvenU32(Lanes::ShiftRight64<32>(num2), Lanes::Load(&div_mul[x + 1]));
      V q = Lanes::ShiftRightEach32(Lanes::OddFrom(Lanes::ShiftRight64<32>(p_even), p_odd),
                                    Lanes::Load(&div_high_shift[x]));
      if constexpr (kTen) q = Lanes::Add(q, Lanes::MulLo(d0, Lanes::Load(&q_e9[x])));
      const V k = Lanes::Xor(Lanes::And(q, c255), Lanes::Load(&code[x]));
      // s1 = (k - 4 (b mod 8) - (k mod c)) mod 32, and k - (k mod c) is
      // c (k div c).
      const V k_less_mod = Lanes::MulLo(
          Lanes::ShiftRight32<16>(Lanes::MulLo(k, Lanes::Load(&mirror_recip[x]))),
          Lanes::Load(&mirror[x]));
      const V s1 = Lanes::And(Lanes::Sub(k_less_mod, four_b_mod8), c31);
      const V s2 = Lanes::And(Lanes::Xor(k, Lanes::Load(&jv[x])), c31);
      const V data = Lanes::LoadBytes(in);
      if constexpr (kEncrypt) {
        const V w = Lanes::ShuffleBytes(data, to_word);
        const V x3 = Lanes::Rotr(Lanes::Xor(w, key2), s1);
        const V x5 = Lanes::Rotr(Lanes::Xor(x3, key1), s2);
        Lanes::Store(out, Lanes::Sub(zero, Lanes::Xor(x5, key2)));
      } else {
        const V z2 = Lanes::Rotl(Lanes::Xor(Lanes::Sub(zero, data), key2), s2);
        const V z5 = Lanes::Rotl(Lanes::Xor(z2, key1), s1);
        Lanes::Store(out, Lanes::ShuffleBytes(Lanes::Xor(z5, key2), to_plain));
      }
      x += kLanes;
      if (x >= n) x %= n;
      if (dg.Next(2 * kLanes)) {
        rev_hi = rev_lo;
        rev_lo = Lanes::Set1(static_cast<int>(2 * dg.lo));
      }
    }
  }
};
