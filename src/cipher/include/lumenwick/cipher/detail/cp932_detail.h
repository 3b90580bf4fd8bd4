#pragma once
// The shape of the code page 932 table, for tests.

namespace lumenwick::cipher::detail {

int Cp932UnitCount();   // units the table lists
int Cp932RangeCount();  // runs of consecutive units

}  // namespace lumenwick::cipher::detail
