/*
 * Builds trees of operations and turns them into postfix program text. Builders end in make() or
 * literal(); make() files its inputs through collect(), which lists one-channel operations a
 * second time as dependencies. render() gets the dependencies from flatten(), inputs before their
 * users, gives each a table slot and writes a storing line for it, then writes the root's own
 * line. inputsText() ties the steps together by reading savedLocation, which render() sets and
 * which stays on the operations after the call.
 */
#include "Tonewright/Operations/TWOperation.hpp"

#include <charconv>
#include <cmath>
#include <typeinfo>
#include <utility>

namespace {

// The quotes are part of the program text: slot 2 is read with 2 "tw" tget.
constexpr const char* kTable = "\"tw\"";

// A float must arrive as a float: 0.1f gives "0.1", but widened to double first it would give
// "0.10000000149011612".
template <typename T>
std::string plainDecimal(T value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "neg_inf" : "inf";
    // Shortest digits that read back as the value, in fixed notation (up to 309 integer digits).
    char buffer[400];
    // Tiny doubles give the longest text, a sign, "0." and about 324 decimals, so the buffer
    // cannot run out.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    std::string text(buffer, result.ptr);
    // to_chars writes 440.0 as "440"; the suffix keeps it distinct from the integer 440.
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

// TWOperation is final, so the exact type test misses no one-channel operation and makes the
// static casts in collect() and inputsText() valid. Null gives false.
bool isMono(const std::shared_ptr<TWParameter>& parameter) {
    return parameter && typeid(*parameter) == typeid(TWOperation);
}

std::string slotRead(std::int64_t slot) { return std::to_string(slot) + " " + kTable + " tget "; }

std::string inputsText(const std::vector<std::shared_ptr<TWParameter>>& inputs) {
    std::string text;
    for (const auto& input : inputs) {
        if (isMono(input)) {
            auto& operation = static_cast<TWOperation&>(*input);
            // With a slot the operation is read from the table, without one its whole text goes in
            // place. No blank is added here, so the text must end in its own; the other branch
            // adds one.
            text += operation.savedLocation >= 0 ? slotRead(operation.savedLocation) : operation.expressionText();
        } else {
            text += input->description() + " ";
        }
    }
    return text;
}

// A stereo input is not a dependency, so it gets no slot and its text is written in place at each
// use. Inputs must not be null, as inputsText() dereferences them.
template <class Op>
void collect(Op& operation, std::vector<TWParameterRef> inputs) {
    for (auto& input : inputs) {
        if (isMono(input.get())) operation.dependencies.push_back(std::static_pointer_cast<TWOperation>(input.get()));
        operation.inputs.push_back(input.get());
    }
}

// Depth first, each dependency after its own. If b uses a, and c uses a and b, the list for c is
// a, a, b before duplicates go and a, b after; c itself is not in it.
template <class Op>
std::vector<std::shared_ptr<TWOperation>> flatten(Op& operation) {
    std::vector<std::shared_ptr<TWOperation>> all;
    for (const auto& dependency : operation.dependencies) {
        auto nested = dependency->flattenedDependencies();
        all.insert(all.end(), nested.begin(), nested.end());
        all.push_back(dependency);
    }
    // Duplicates are found by text, not by object: trigger() and parameters()[0] both render "(0
    // p) " and share one entry. Keeping the first occurrence keeps inputs ahead of their users.
    std::vector<std::shared_ptr<TWOperation>> kept;
    std::vector<std::string> texts;
    for (const auto& candidate : all) {
        std::string text = candidate->expressionText();
        bool seen = false;
        for (const auto& kept_text : texts) seen = seen || kept_text == text;
        if (seen) continue;
        texts.push_back(std::move(text));
        kept.push_back(candidate);
    }
    return kept;
}

// For trigger()->times(2)->plus(3) on a first rendering, slot 0 gets (0 p), slot 1 gets 0 "tw"
// tget 2 *, and the last line is 1 "tw" tget 3 +. The header lists one 0 per slot, here "0 0 ".
template <class Op>
std::string render(Op& operation, bool alwaysHeader) {
    const auto stored = operation.flattenedDependencies();
    std::string text;
    if (!stored.empty() || alwaysHeader) {
        text += std::string(kTable) + " \"";
        for (std::size_t i = 0; i < stored.size(); ++i) text += "0 ";
        text += "\" gen_vals \n";
    }
    for (std::size_t i = 0; i < stored.size(); ++i) {
        // Must be set before the lines that follow are written, as they find the slot through
        // inputsText(). The operation's own text depends on its inputs' slots, not on this one.
        stored[i]->savedLocation = static_cast<std::int64_t>(i);
        text += stored[i]->setupQuill + " \n";
        text += stored[i]->expressionText() + " " + std::to_string(i) + " " + kTable + " tset\n";
    }
    text += operation.setupQuill + " \n";
    text += operation.expressionText() + " \n";
    return text;
}

std::shared_ptr<TWOperation> unary(const std::shared_ptr<TWOperation>& value, const char* module) {
    return TWOperation::make(module, "", {value});
}

} // namespace

std::string twNumberText(std::int64_t value) { return std::to_string(value); }
std::string twNumberText(float value) { return plainDecimal(value); }
std::string twNumberText(double value) { return plainDecimal(value); }

// The visitor selects the overload for the kind held, so an integer gets no ".0" and a float keeps
// its short digits.
std::string TWNumber::description() {
    return std::visit([](auto value) { return twNumberText(value); }, value_);
}

std::shared_ptr<TWOperation> TWParameter::toMono() { return TWOperation::literal(description() + " "); }

std::shared_ptr<TWStereoOperation> TWParameter::toStereo() {
    const std::string text = description();
    return TWStereoOperation::literal(text + " " + text + " ");
}

// One channel.

std::shared_ptr<TWOperation> TWOperation::make(std::string module, std::string setup,
                                               std::vector<TWParameterRef> inputs) {
    auto operation = std::make_shared<TWOperation>(Tag{});
    operation->module = std::move(module);
    operation->setupQuill = std::move(setup);
    collect(*operation, std::move(inputs));
    return operation;
}

// The text must not be empty: expressionText() would take the operation for one with a module.
std::shared_ptr<TWOperation> TWOperation::literal(std::string text) {
    auto operation = std::make_shared<TWOperation>(Tag{});
    operation->valueText = std::move(text);
    return operation;
}

std::shared_ptr<TWOperation> TWOperation::literal(double value) { return literal(twNumberText(value) + " "); }

// Replacing the operation through the reference affects trees built afterwards; existing ones keep
// the object they were given.
std::shared_ptr<TWOperation>& TWOperation::leftInput() {
    static std::shared_ptr<TWOperation> operation = literal(std::string("(14 p) "));
    return operation;
}

std::shared_ptr<TWOperation>& TWOperation::rightInput() {
    static std::shared_ptr<TWOperation> operation = literal(std::string("(15 p) "));
    return operation;
}

std::shared_ptr<TWOperation>& TWOperation::trigger() {
    static std::shared_ptr<TWOperation> operation = literal(std::string("(0 p) "));
    return operation;
}

// Covers registers 0 to 13; leftInput() and rightInput() read 14 and 15.
std::vector<std::shared_ptr<TWOperation>>& TWOperation::parameters() {
    static std::vector<std::shared_ptr<TWOperation>> operations = [] {
        std::vector<std::shared_ptr<TWOperation>> registers;
        for (int i = 0; i < 14; ++i) registers.push_back(literal("(" + std::to_string(i) + " p) "));
        return registers;
    }();
    return operations;
}

std::vector<std::shared_ptr<TWOperation>> TWOperation::flattenedDependencies() { return flatten(*this); }

// The text depends on the inputs' slots: the same operation can give (0 p) 2 * before a rendering
// and 0 "tw" tget 2 * after it.
std::string TWOperation::expressionText() {
    if (!valueText.empty()) return valueText;
    return inputsText(inputs) + module + " ";
}

std::string TWOperation::programText() { return render(*this, false); }

// shared_from_this() needs a shared owner, which make() and literal() provide.
std::shared_ptr<TWOperation> TWOperation::plus(const TWParameterRef& value) {
    return make("+", "", {shared_from_this(), value});
}
std::shared_ptr<TWOperation> TWOperation::minus(const TWParameterRef& value) {
    return make("-", "", {shared_from_this(), value});
}
std::shared_ptr<TWOperation> TWOperation::times(const TWParameterRef& value) {
    return make("*", "", {shared_from_this(), value});
}
std::shared_ptr<TWOperation> TWOperation::dividedBy(const TWParameterRef& value) {
    return make("/", "", {shared_from_this(), value});
}
std::shared_ptr<TWOperation> TWOperation::abs() { return unary(shared_from_this(), "abs"); }
std::shared_ptr<TWOperation> TWOperation::floor() { return unary(shared_from_this(), "floor"); }
std::shared_ptr<TWOperation> TWOperation::fract() { return unary(shared_from_this(), "frac"); }
std::shared_ptr<TWOperation> TWOperation::log() { return unary(shared_from_this(), "log"); }
std::shared_ptr<TWOperation> TWOperation::log10() { return unary(shared_from_this(), "log10"); }
std::shared_ptr<TWOperation> TWOperation::round() { return unary(shared_from_this(), "round"); }
std::shared_ptr<TWOperation> TWOperation::midiNoteToFrequency() { return unary(shared_from_this(), "mtof"); }

// Two channels.

std::shared_ptr<TWStereoOperation> TWStereoOperation::make(std::string module, std::string setup,
                                                           std::vector<TWParameterRef> inputs) {
    auto operation = std::make_shared<TWStereoOperation>(Tag{});
    operation->module = std::move(module);
    operation->setupQuill = std::move(setup);
    collect(*operation, std::move(inputs));
    return operation;
}

std::shared_ptr<TWStereoOperation> TWStereoOperation::literal(std::string text) {
    auto operation = std::make_shared<TWStereoOperation>(Tag{});
    operation->valueText = std::move(text);
    return operation;
}

// Needs no trailing blank, unlike the one-channel literals, because inputsText() adds one after a
// stereo input.
std::shared_ptr<TWStereoOperation>& TWStereoOperation::input() {
    static std::shared_ptr<TWStereoOperation> operation = literal("((14 p) (15 p))");
    return operation;
}

std::vector<std::shared_ptr<TWOperation>> TWStereoOperation::flattenedDependencies() { return flatten(*this); }

std::string TWStereoOperation::expressionText() {
    if (!valueText.empty()) return valueText;
    return inputsText(inputs) + module + " ";
}

std::string TWStereoOperation::programText() { return render(*this, true); }

std::shared_ptr<TWOperation> TWStereoOperation::toMono() { return TWOperation::make("add", "", {shared_from_this()}); }
// The right channel is on top, so one drop leaves the left; right() has to swap first. Using both
// writes the stereo text twice, once in each.
std::shared_ptr<TWOperation> TWStereoOperation::left() { return TWOperation::make("drop", "", {shared_from_this()}); }
std::shared_ptr<TWOperation> TWStereoOperation::right() {
    return TWOperation::make("swap drop", "", {shared_from_this()});
}

// Operators and functions.

std::shared_ptr<TWOperation> operator+(const TWParameterRef& a, const TWParameterRef& b) {
    return TWOperation::make("+", "", {a->toMono(), b});
}
std::shared_ptr<TWOperation> operator-(const TWParameterRef& a, const TWParameterRef& b) {
    return TWOperation::make("-", "", {a->toMono(), b});
}
std::shared_ptr<TWOperation> operator*(const TWParameterRef& a, const TWParameterRef& b) {
    return TWOperation::make("*", "", {a->toMono(), b});
}
std::shared_ptr<TWOperation> operator/(const TWParameterRef& a, const TWParameterRef& b) {
    return TWOperation::make("/", "", {a->toMono(), b});
}
// For 5 the stack goes 5 0, then 0 5, then -5.
std::shared_ptr<TWOperation> operator-(const TWParameterRef& a) { return TWOperation::make("0 swap -", "", {a}); }

// rot brings the third value to the top. Channels 1 and 2 times 3: 1 2 3 3, 1 3 3 2, 1 3 6, after
// two rots 6 1 3, then 6 3, and the swap restores left below right as 3 6.
std::shared_ptr<TWStereoOperation> operator*(const std::shared_ptr<TWStereoOperation>& a, const TWParameterRef& b) {
    return TWStereoOperation::make("dup rot mul rot rot mul swap", "", {a, b});
}
// The factor lies below both channels here; the first rot lifts it to the top, and the rest is the
// sequence above.
std::shared_ptr<TWStereoOperation> operator*(const TWParameterRef& a, const std::shared_ptr<TWStereoOperation>& b) {
    return TWStereoOperation::make("rot dup rot mul rot rot mul swap", "", {a, b});
}
// Division needs its operands in order, hence the extra swap: 8 and 6 over 2 go 8 2 2 6, 8 2 6 2,
// 8 2 3, then 3 8 2, 3 4 and finally 4 3.
std::shared_ptr<TWStereoOperation> operator/(const std::shared_ptr<TWStereoOperation>& a, const TWParameterRef& b) {
    return TWStereoOperation::make("dup rot swap / rot rot / swap", "", {a, b});
}
// Negates the top channel, swaps, negates the other and swaps back: 1 2 becomes 1 -2, -2 1, -2 -1,
// then -1 -2.
std::shared_ptr<TWStereoOperation> operator-(const std::shared_ptr<TWStereoOperation>& a) {
    return TWStereoOperation::make("0 swap - swap 0 swap - swap", "", {a->left(), a->right()});
}
// On first's left, first's right, second's left, second's right: the right pair first, then the
// left pair brought to the top, then the left result swapped below.
std::shared_ptr<TWStereoOperation> operator+(const std::shared_ptr<TWStereoOperation>& a,
                                             const std::shared_ptr<TWStereoOperation>& b) {
    return TWStereoOperation::make("rot + rot rot + swap", "", {a->left(), a->right(), b->left(), b->right()});
}
// As in the sum, but rot leaves the first right above the second, so a swap must precede the
// subtraction.
std::shared_ptr<TWStereoOperation> operator-(const std::shared_ptr<TWStereoOperation>& a,
                                             const std::shared_ptr<TWStereoOperation>& b) {
    return TWStereoOperation::make("rot swap - rot rot - swap", "", {a->left(), a->right(), b->left(), b->right()});
}

namespace {

bool isComputed(const TWParameterRef& value) {
    return dynamic_cast<TWComputedParameter*>(value.get().get()) != nullptr;
}

// max(3, x) is written as x 3 max, which keeps the number in place instead of in a slot. Changing
// the order is harmless because max and min are symmetric.
std::shared_ptr<TWOperation> extremum(const TWParameterRef& a, const TWParameterRef& b, const char* module) {
    if (!isComputed(a) && isComputed(b)) return TWOperation::make(module, "", {b->toMono(), a});
    if (isComputed(b)) return TWOperation::make(module, "", {a->toMono(), b->toMono()});
    return TWOperation::make(module, "", {a->toMono(), b});
}

} // namespace

std::shared_ptr<TWOperation> max(const TWParameterRef& a, const TWParameterRef& b) { return extremum(a, b, "max"); }
std::shared_ptr<TWOperation> min(const TWParameterRef& a, const TWParameterRef& b) { return extremum(a, b, "min"); }

// The module turns the balance into the share of the first input: 0.25 reaches cf as 0.75.
std::shared_ptr<TWOperation> mixer(const TWParameterRef& first, const TWParameterRef& second,
                                   const TWParameterRef& balance) {
    return TWOperation::make("1 swap - cf", "", {first, second, balance});
}

// These take an operation rather than a TWParameterRef, so plain numbers still go to the standard
// functions.
std::shared_ptr<TWOperation> abs(const std::shared_ptr<TWOperation>& value) { return value->abs(); }
std::shared_ptr<TWOperation> floor(const std::shared_ptr<TWOperation>& value) { return value->floor(); }
std::shared_ptr<TWOperation> fract(const std::shared_ptr<TWOperation>& value) { return value->fract(); }
std::shared_ptr<TWOperation> log(const std::shared_ptr<TWOperation>& value) { return value->log(); }
std::shared_ptr<TWOperation> log10(const std::shared_ptr<TWOperation>& value) { return value->log10(); }
std::shared_ptr<TWOperation> round(const std::shared_ptr<TWOperation>& value) { return value->round(); }
