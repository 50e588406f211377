#include "model/parameter_conflicts.h"

#include <optional>
#include <string_view>

#include "model/parameter_edit.h"

namespace qv {

namespace {

// One parameter of the block as the rules read it.
struct Operand {
  const Parameter* declared = nullptr;
  std::optional<double> value;  // a Float or Int value, exactly; none otherwise
  std::string shown;            // the value as its field shows it: a Float in its own precision

  // "Upper Limit -2", with the unit when the parameter has one ("On Time 2 s").
  std::string text() const {
    std::string t = (declared->display_name ? *declared->display_name : declared->name) + " " + shown;
    if (declared->unit) t += " " + *declared->unit;
    return t;
  }
};

class Rules {
 public:
  Rules(const Block& block, const BlockType& type) : block_(block), type_(type) {}

  // The block's value of `name`, or its default; no value when the type lacks it.
  Operand operand(std::string_view name) const {
    Operand o;
    for (const Parameter& p : type_.parameters)
      if (p.name == name) o.declared = &p;
    if (!o.declared) return o;
    const ParameterValue* v = block_.parameter(name);
    if (!v) v = &o.declared->default_value;
    if (v->is_float()) {
      o.value = v->as_float();
      o.shown = float_field_text(v->as_float());
    }
    if (v->is_int()) {
      o.value = v->as_int();
      o.shown = v->fmt();
    }
    return o;
  }

  // `high` below `low`: "{high} is below {low}", told at `high`.
  void ordered(std::string_view low_name, std::string_view high_name) {
    const Operand low = operand(low_name), high = operand(high_name);
    if (low.value && high.value && *high.value < *low.value)
      add(high, high.text() + " is below " + low.text());
  }

  // An empty range: the two ends are equal.
  void distinct(std::string_view first_name, std::string_view second_name, std::string_view what) {
    const Operand first = operand(first_name), second = operand(second_name);
    if (first.value && second.value && *first.value == *second.value)
      add(second, second.text() + " equals " + first.text() + ": " + std::string(what));
  }

  // A value that the block's equations divide by: 0 leaves them undefined.
  void nonzero(std::string_view name, std::string_view what) {
    const Operand o = operand(name);
    if (o.value && *o.value == 0)
      add(o, (o.declared->display_name ? *o.declared->display_name : o.declared->name) + " must not be 0: " +
                 std::string(what) + " divides by it");
  }

  void add(const Operand& at, std::string message) { found.push_back({at.declared->name, std::move(message)}); }

  std::vector<ParameterConflict> found;

 private:
  const Block& block_;
  const BlockType& type_;
};

}  // namespace

std::vector<ParameterConflict> parameter_conflicts(const Block& block, const BlockType& type) {
  Rules rules(block, type);
  const std::string_view name = type.name;
  if (name == "Saturation" || name == "IntegratorLimited") {
    rules.ordered("lower_limit", "upper_limit");
  } else if (name == "GainProbe") {
    rules.ordered("k_min", "k_max");
  } else if (name == "Map") {
    rules.distinct("min_in", "max_in", "the input range is empty");
  } else if (name == "Counter" || name == "UpDownCounter" || name == "LoadableCounter") {
    rules.ordered("initial_value", "max_count");
  } else if (name == "SquareSource") {
    rules.nonzero("period", "the wave");
    if (rules.found.empty()) rules.ordered("on_time", "period");
  } else if (name == "SecondOrderTransferFunction") {
    rules.nonzero("a2", "the transfer function");
  } else if (name == "FirstOrderLowPass" || name == "FirstOrderHighPass") {
    rules.nonzero("time_constant", "the filter");
  } else if (name == "ClockGen") {
    rules.nonzero("period", "the clock");
  } else if (name == "PWMUnit4Ch" || name == "AdvancedPWM" || name == "PWMUnitLite2Ch" || name == "PWMUnitLite1Ch") {
    // The firmware sets the timer up with the frequency in whole hertz, and divides its clock by that.
    const Operand frequency = rules.operand("frequency");
    if (frequency.value && *frequency.value < 1)
      rules.add(frequency, frequency.text() + " is below 1 Hz: the timer divides its clock by the frequency in whole hertz");
  } else if (name == "RateLimiter") {
    // The output moves within [x - falling·dt, x + rising·dt]: empty when the rates add up below 0.
    const Operand rising = rules.operand("rising_rate_limit"), falling = rules.operand("falling_rate_limit");
    if (rising.value && falling.value && *rising.value + *falling.value < 0)
      rules.add(rising, rising.text() + " and " + falling.text() + " leave the output no room to move");
  } else if (name == "BitExtract" || name == "BitInsert") {
    const Operand bit = rules.operand("bit"), width = rules.operand("width");
    if (bit.value && width.value && *bit.value + *width.value > 32)
      rules.add(width, width.text() + " from " + bit.text() + " reaches past bit 31");
  }
  return std::move(rules.found);
}

}  // namespace qv
