// The group loop of the x86 vector rows, written once over the lane
// operations of one instruction set. Each row's file defines its operations
// as `struct Lanes` and LUMENWICK_LANES_TARGET as its target attribute, then
// includes this file inside its own unnamed namespace, so every row compiles
// the body for its own instructions. No include guard: once per row.
//
// Lanes holds: V (a register of kLanes words), Mask (which lanes a test
// holds for), Set1, Set1x64, Zero, Iota (0, 1, 2, ...), Repeat128 (the same
// four words in every 128 bits), Load (words), LoadBytes, Store, Add, Sub,
// MulLo, And, Xor, the shifts ShiftLeft32<n>, ShiftRight32<n>,
// ShiftLeft64<n>, ShiftRight64<n> and ShiftRightEach64, MulEvenU32 (the
// 64-bit products of the even words), OddFrom (the even words of one, the
// odd of the other), Negative, AddWhere, Select, ShuffleBytes, Rotr, Rotl.

// The group loop in its four forms; RowGroups picks one per run of blocks.
struct LanesRow {
  template <bool kTen, bool kEncrypt>
  LUMENWICK_LANES_TARGET static void Groups(const KernelSetup& s, int digits,
                                            std::int64_t first, std::int64_t groups,
                                            const std::uint8_t* in, std::uint8_t* out) {
    using V = Lanes::V;
    constexpr int kLanes = Lanes::kLanes;
    const V lane = Lanes::Iota();
    const V two_t = Lanes::Add(lane, lane);
    const V p1 = Lanes::Set1(static_cast<int>(Pow10(digits - 1)));
    const V p2 = Lanes::Set1(static_cast<int>(kTen ? kE8 : Pow10(digits - 2)));
    const V key1 = Lanes::Set1(static_cast<int>(s.key1));
    const V key2 = Lanes::Set1(static_cast<int>(s.key2));
    const V zero = Lanes::Zero();
    const V low_dwords = Lanes::Set1x64(0xFFFFFFFF);
    const V c255 = Lanes::Set1(255), c31 = Lanes::Set1(31);
    const V c7 = Lanes::Set1(7), c10 = Lanes::Set1(10);
    const V c100 = Lanes::Set1(100), c205 = Lanes::Set1(205);
    // Input word from bytes +1, +3, +0, +2; plain bytes back in that order.
    const V to_word = Lanes::Repeat128(0x02000301, 0x06040705, 0x0A080B09, 0x0E0C0F0D);
    const V to_plain = Lanes::Repeat128(0x01030002, 0x05070406, 0x090B080A, 0x0D0F0C0E);
    GroupDigits dg;
    std::uint64_t x = static_cast<std::uint64_t>(first % s.n);
    for (std::int64_t g = 0; g < groups; ++g, in += 4 * kLanes, out += 4 * kLanes) {
      const std::int64_t b0 = first + g * kLanes;
      dg.At(s.last_index - 2 * static_cast<std::uint64_t>(b0));
      V u = Lanes::Sub(Lanes::Set1(static_cast<int>(dg.u0)), two_t);
      const Lanes::Mask borrow = Lanes::Negative(u);
      u = Lanes::AddWhere(u, borrow, c100);
      const V c = Lanes::Select(borrow, Lanes::Set1(static_cast<int>(dg.hi)),
                                Lanes::Set1(static_cast<int>(dg.lo)));
      const V d1 = Lanes::ShiftRight32<11>(Lanes::MulLo(u, c205));
      const V d0 = Lanes::Sub(u, Lanes::MulLo(d1, c10));
      V num;
      if constexpr (kTen) {
        num = Lanes::Add(
            Lanes::Add(Lanes::MulLo(d0, Lanes::Load(&s.r_e9[x])), Lanes::MulLo(d1, p2)), c);
      } else {
        num = Lanes::Add(Lanes::Add(Lanes::MulLo(d0, p1), Lanes::MulLo(d1, p2)), c);
      }
      const V mul = Lanes::Load(&s.div_mul[x]), shift = Lanes::Load(&s.div_shift[x]);
      const V q_even =
          Lanes::ShiftRightEach64(Lanes::MulEvenU32(num, mul), Lanes::And(shift, low_dwords));
      const V q_odd = Lanes::ShiftRightEach64(
          Lanes::MulEvenU32(Lanes::ShiftRight64<32>(num),
                            Lanes::ShiftRight64<32>(mul)),
          Lanes::ShiftRight64<32>(shift));
      V q = Lanes::OddFrom(q_even, Lanes::ShiftLeft64<32>(q_odd));
      if constexpr (kTen) q = Lanes::Add(q, Lanes::MulLo(d0, Lanes::Load(&s.q_e9[x])));
      const V k = Lanes::Xor(Lanes::And(q, c255), Lanes::Load(&s.code[x]));
      const V a3 = Lanes::Sub(
          k, Lanes::MulLo(Lanes::ShiftRight32<16>(
                              Lanes::MulLo(k, Lanes::Load(&s.mirror_recip[x]))),
                          Lanes::Load(&s.mirror[x])));
      const V b_mod8 =
          Lanes::And(Lanes::Add(Lanes::Set1(static_cast<int>(b0 & 7)), lane), c7);
      const V s1 = Lanes::And(
          Lanes::Sub(Lanes::Sub(k, Lanes::ShiftLeft32<2>(b_mod8)), a3), c31);
      const V s2 = Lanes::And(Lanes::Xor(k, Lanes::Load(&s.j[x])), c31);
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
      if (x >= static_cast<std::uint64_t>(s.n)) x %= static_cast<std::uint64_t>(s.n);
    }
  }
};
