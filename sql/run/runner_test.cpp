// The runner on hand-made statement code: fragments evaluated for a row.
#include <gtest/gtest.h>

#include <random>

#include "sql/code/opcodes.h"
#include "sql/run/runner.h"

namespace nx::sql {
namespace {

class FragmentTest : public ::testing::Test {
 protected:
  FragmentTest() : cx_(SqlSettings{}) {
    cursor_ = cx_.OpenCursor();
    CompiledStatement st;
    st.code = {OpByte(Op::kStop), 0};
    st.strings = {1, 'v', 0};
    cursor_->SetStatement(std::move(st));
  }
  // Installs a constant area and gives the fragment's offset (0).
  void Constants(std::vector<uint8_t> bytes) { cursor_->statement.constants = std::move(bytes); }

  SqlContext cx_;
  Cursor* cursor_ = nullptr;
  ColumnSource columns_ = [](int column) -> std::optional<Value> {
    if (column == 0) return Value::Int(21);
    if (column == 1) return Value::Char("abc");
    return std::nullopt;
  };
};

TEST_F(FragmentTest, ColumnsConstantsAndVariables) {
  Constants({OpByte(Op::kColumn), 0, 0, OpByte(Op::kInt), 2, 0, OpByte(Op::kMul), 0});
  std::optional<Value> v = EvaluateFragment(cx_, *cursor_, 0, columns_);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->type, ValueType::kLong);
  EXPECT_EQ(v->integer, 42);

  int slot = cx_.variables().Declare("v");
  cx_.variables().At(slot)->value = Value::Int(5);
  Constants({OpByte(Op::kPushVar), 1, 0, OpByte(Op::kColumn), 1, 0, OpByte(Op::kAdd), 0});
  v = EvaluateFragment(cx_, *cursor_, 0, columns_);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->type, ValueType::kInt);  // int + char: the left operand's int
  EXPECT_EQ(cx_.last_error(), 0);
}

TEST_F(FragmentTest, FailuresGiveNoValue) {
  // Printing is not an expression instruction.
  Constants({OpByte(Op::kInt), 1, 0, OpByte(Op::kPrint), 0});
  EXPECT_FALSE(EvaluateFragment(cx_, *cursor_, 0, columns_).has_value());
  EXPECT_EQ(cx_.last_error(), -12);
  EXPECT_EQ(cx_.error_arg().number, OpByte(Op::kPrint));

  Constants({OpByte(Op::kColumn), 9, 0, 0});
  EXPECT_FALSE(EvaluateFragment(cx_, *cursor_, 0, columns_).has_value());
  EXPECT_EQ(cx_.last_error(), -64);

  // A fragment without its END is refused, as is an offset outside the area.
  Constants({OpByte(Op::kInt), 1});
  EXPECT_FALSE(EvaluateFragment(cx_, *cursor_, 0, columns_).has_value());
  EXPECT_EQ(cx_.last_error(), -46);
  EXPECT_FALSE(EvaluateFragment(cx_, *cursor_, 40, columns_).has_value());
  EXPECT_EQ(cx_.last_error(), -46);
}

thread_local SqlContext* t_fuzz_context = nullptr;
thread_local int t_fuzz_steps = 0;
int32_t StopLongRuns() {
  if (++t_fuzz_steps == 2000 && t_fuzz_context) t_fuzz_context->RequestBreak();
  return 0;
}

// Statement code that never came from the compiler (a damaged or hostile
// image) must not make the runner read or jump outside its areas: random
// instruction streams over random areas all run to an end.
TEST(RunnerRobustnessTest, RandomCodeStaysInsideItsAreas) {
  SqlSettings settings;
  settings.on_yield = StopLongRuns;
  SqlContext cx(settings);
  t_fuzz_context = &cx;
  cx.variables().Declare("v");
  std::mt19937 random(20261213);
  std::vector<uint8_t> opcodes;
  for (int b = 0; b < 256; ++b) {
    if (FindOp(static_cast<uint8_t>(b)) != nullptr && b != OpByte(Op::kCallVar)) {
      opcodes.push_back(static_cast<uint8_t>(b));
    }
  }
  for (int round = 0; round < 3000; ++round) {
    CompiledStatement st;
    size_t count = random() % 12;
    for (size_t i = 0; i < count; ++i) {
      uint8_t op = random() % 4 == 0 ? static_cast<uint8_t>(random()) : opcodes[random() % opcodes.size()];
      st.code.push_back(op);
      for (int k = random() % 5; k > 0; --k) st.code.push_back(static_cast<uint8_t>(random() % 8));
    }
    if (random() % 2) st.code.insert(st.code.end(), {OpByte(Op::kStop), 0});
    for (int k = random() % 12; k > 0; --k) st.constants.push_back(static_cast<uint8_t>(random() % 8));
    st.strings = {1, 'v', 0, 2, 'a', 'b', 0};
    Cursor* cursor = cx.OpenCursor();
    cursor->SetStatement(std::move(st));
    t_fuzz_steps = 0;
    cx.ClearBreak();
    RunStatement(cx, *cursor);
    for (int offset = 0; offset < 14; offset += 3) {
      EvaluateFragment(cx, *cursor, offset, [](int) { return std::optional<Value>(Value::Int(1)); });
    }
    cx.CloseCursor(cursor->number);
  }
  t_fuzz_context = nullptr;
}

}  // namespace
}  // namespace nx::sql
