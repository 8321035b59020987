// Random programs over every word of the operation language, each parsed, initialised, run for a
// few samples, recompiled over and destroyed, with the address sanitizer watching; and the faults
// such programs found, as fixtures: programs that name what does not exist, that include
// themselves, and number literals beyond the float range. Random programs over the words that run
// over blocks give the values of per-sample passes.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Tonewright/Native/Quill/quill_words.h"
#include "tests/tonewright/quill/QuillRig.hpp"

namespace quill_fuzz_test {

using quilltest::QuillRig;
using quilltest::QuillTempDir;

/// Every registered word, in registration order.
const std::vector<std::string>& allWords() {
    static const std::vector<std::string> words = {
#define QUILL_FUZZ_NAME(id, name, fn) name,
        QUILL_WORDS(QUILL_FUZZ_NAME)
#undef QUILL_FUZZ_NAME
    };
    return words;
}

/// Registers 1-3 hold NaN, +inf and -inf, so "1 p" and the like feed hostile values to words.
void fillHostileRegisters(quillvm_data* vm) {
    vm->p[0] = 0.5f;
    vm->p[1] = std::numeric_limits<float>::quiet_NaN();
    vm->p[2] = std::numeric_limits<float>::infinity();
    vm->p[3] = -std::numeric_limits<float>::infinity();
}

/// Runs in a fresh temporary folder (what "writecode" writes lands there) and goes back after.
class InTempFolder {
public:
    InTempFolder() : old_(std::filesystem::current_path()) { std::filesystem::current_path(folder_.path("")); }
    ~InTempFolder() { std::filesystem::current_path(old_); }
    InTempFolder(const InTempFolder&) = delete;
    InTempFolder& operator=(const InTempFolder&) = delete;
    const QuillTempDir& folder() const { return folder_; }

private:
    QuillTempDir folder_;
    std::filesystem::path old_;
};

class ProgramMaker {
public:
    explicit ProgramMaker(std::uint32_t seed) : random_(seed) {}

    std::string make() {
        static const char* const numbers[] = {"0",   "1",    "2",     "3",    "4",          "-1",         "0.5",
                                              "-0.5", "16",  "100",   "440",  "1000",       "48000",      "0.001",
                                              "7.9", "256", "65536", "1e3", "100000000", "99999999999", "-3",
                                              "340282357000000000000000000000000000000"};
        // Names of tables and variables, files of the folder (programs, a list, one that includes
        // itself), number lists for the table generators.
        static const char* const strings[] = {"_a",        "_t",       "_x",          "'t'",        "'a'",
                                              "'prog.ql'", "'self.ql'", "'lines.txt'", "'0 1 0.5 1'", "'1 0.5 0.25'",
                                              "''",        "'missing.ql'", "'3 4 +'",   "'nosuchword'", "'triggerFunction'",
                                              "'a.ql'",    "'nul.ql'",  "'_self.ql load'", "'long.ql'"};
        const auto& words = allWords();
        std::uniform_int_distribution<int> length(1, 14);
        std::uniform_int_distribution<int> kind(0, 99);
        std::string text;
        for (int n = length(random_); n > 0; --n) {
            const int k = kind(random_);
            if (k < 45) text += pick(words);
            else if (k < 80) text += pick(numbers);
            else text += pick(strings);
            text += k % 17 == 0 ? "\n" : " ";
        }
        return text;
    }

private:
    template <typename List>
    std::string pick(const List& list) {
        std::uniform_int_distribution<std::size_t> at(0, std::size(list) - 1);
        return std::string(list[at(random_)]);
    }

    std::mt19937 random_;
};

/// One program through the runtime's whole life: create, an init and compute passes whatever the
/// parse gave (a host never runs a failed program, but the runtime must bear it), a recompile
/// with a second text, more samples, and the destroy pass.
void exercise(const std::string& text, const std::string& recompiled) {
    QuillRig rig;
    fillHostileRegisters(rig.vm());
    rig.parse(text.c_str());
    rig.init();
    rig.render(6);
    EXPECT_LE(rig.stack()->pos, QUILL_STACK_SIZE) << text;
    quillvm_recompile_string_v2(rig.vm(), recompiled.c_str(), nullptr, nullptr);
    fillHostileRegisters(rig.vm());
    rig.render(4);
    EXPECT_LE(rig.stack()->pos, QUILL_STACK_SIZE) << text << " / " << recompiled;
}

/// The folder's files: programs, one that includes itself, two that include each other, one with
/// a zero byte, one with a line of a mebibyte, and a text list.
void writeFiles(const QuillTempDir& folder) {
    using namespace std::string_literals;
    folder.write("prog.ql", "440 0.5 sine\n_t 8 zeros\n");
    folder.write("self.ql", "'self.ql' load\n");
    folder.write("a.ql", "'b.ql' render\n");
    folder.write("b.ql", "_t 4 'a.ql' gen_quill 1\n");
    folder.write("nul.ql", "1 2 +\0 nosuchword\n"s);
    folder.write("long.ql", std::string(1 << 20, ' ') + "1\n");
    folder.write("lines.txt", "one\ntwo\nthree\n");
}

/// Programs the fuzzer found faults with, and one of each kind the faults belong to: names that
/// do not exist, texts that include themselves, numbers beyond the float range, zero bytes and
/// long lines in files. (Tables that cannot be allocated are tried in a process of its own under
/// a memory limit: QuillHostileInput.TablesThatCannotBeAllocatedFailTheirWord.)
const char* const kFixtures[] = {
    "_x get dup",
    "1 _tab tget dup",
    "_wave tbldur dup",
    "_wave tblsize dup",
    "1 2 _tab tset 0 dup",
    "1 _x set 0 dup",
    "0 1 _wave ftsum dup",
    "(14 p) _x get + dup",
    "'self.ql' load",
    "'a.ql' load 1",
    "'_self.ql load' eval",
    "'self.ql' render",
    "_g 4 'self.ql' gen_quill 1",
    "_g 4 '_self.ql load' gen_eval 1",
    "1 340282357000000000000000000000000000000 +",
    "-340282357000000000000000000000000000000",
    "'nul.ql' load",
    "'long.ql' load",
    "_t 100000000 zeros 1 _t tget",
};

TEST(QuillFuzz, FixturesRunWithoutFault) {
    InTempFolder here;
    writeFiles(here.folder());
    for (const char* fixture : kFixtures) {
        SCOPED_TRACE(fixture);
        exercise(fixture, fixture);
    }
}

TEST(QuillFuzz, RandomProgramsOverEveryWordRunWithoutFault) {
    ASSERT_EQ(allWords().size(), 206u);
    InTempFolder here;
    writeFiles(here.folder());
    ProgramMaker maker(20261217);
    // A fixed seed and count: a few seconds under the sanitizers.
    for (int i = 0; i < 2500; ++i) {
        const std::string text = maker.make();
        const std::string recompiled = maker.make();
        SCOPED_TRACE(text + " / " + recompiled);
        exercise(text, recompiled);
        if (testing::Test::HasFatalFailure()) return;
    }
    // Every word alone and after each kind of argument.
    for (const std::string& word : allWords()) {
        for (const char* before : {"", "1 ", "_x ", "_t 4 zeros _t ", "_x var _x ", "1 2 3 4 5 6 7 8 "}) {
            exercise(before + word + " dup", before + word);
        }
    }
}

/// kN frames of a loaded program's `outputs` values, channel after channel: in calls of the given
/// lengths through quillvm_compute_frames, or with no lengths one compute pass per frame.
constexpr uint32_t kN = 300;
std::vector<float> framesOf(QuillRig& rig, uint32_t outputs, const std::vector<uint32_t>& lengths) {
    std::vector<float> out(size_t(outputs) * kN);
    std::vector<float*> channels(outputs);
    kxtest::RenderThread scope;
    for (uint32_t done = 0, call = 0; done < kN; ++call) {
        const uint32_t n = lengths.empty() ? 1 : std::min(lengths[call % lengths.size()], kN - done);
        for (uint32_t c = 0; c < outputs; ++c) channels[c] = out.data() + size_t(c) * kN + done;
        if (lengths.empty()) {
            quillvm_compute(rig.vm(), QUILL_COMPUTE);
            for (uint32_t c = 0; c < outputs; ++c) *channels[c] = quill_stack_pop_float(rig.stack());
        } else {
            quillvm_compute_frames(rig.vm(), nullptr, 0, nullptr, channels.data(), outputs, n);
        }
        done += n;
    }
    return out;
}

TEST(QuillFuzz, RandomProgramsRunOverBlocksGiveThePerSampleValues) {
    // Words that run over blocks, and stack words, numbers and registers (hostile ones among them).
    static const char* const words[] = {
        "+", "-", "*", "/", "%", "abs", "floor", "frac", "sqrt", "max", "min", "limit", "lt", "gt", "eq", "branch",
        "inv", "ampdb", "mtof", "changed", "dup", "dup2", "swap", "drop", "rot", "sine", "fm", "blsaw", "blsquare",
        "phasor", "noise", "pinknoise", "butlp", "buthp", "butbp", "moogladder", "tone", "atone", "dcblk", "reson",
        "diode", "delay", "comb", "vdelay", "revsc", "pan", "clip", "bitcrush", "metro", "dmetro", "tenv", "tenv2",
        "adsr", "tgate", "tog", "count", "port", "samphold", "line", "randi", "sr"};
    static const char* const numbers[] = {"0", "1", "2", "3", "0.5", "-1", "0.01", "100", "440", "1000", "0 p",
                                          "1 p", "2 p", "3 p", "1e30", "0.25"};
    std::mt19937 random(121);
    std::uniform_int_distribution<int> length(2, 16), kind(0, 99), word(0, int(std::size(words)) - 1),
        number(0, int(std::size(numbers)) - 1);
    int compared = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string text;
        for (int n = length(random); n > 0; --n)
            text += std::string(kind(random) < 45 ? words[word(random)] : numbers[number(random)]) + " ";
        QuillRig blocks;
        fillHostileRegisters(blocks.vm());
        blocks.load(text.c_str());
        uint32_t outputs = 1;
        while (outputs <= 3 && quillvm_plan_blocks(blocks.vm(), outputs) != QUILL_OK) ++outputs;
        if (outputs > 3) continue;
        QuillRig reference;
        fillHostileRegisters(reference.vm());
        reference.load(text.c_str());
        const auto expected = framesOf(reference, outputs, {});
        const auto got = framesOf(blocks, outputs, {64, 1, 37, 128, 200});
        ++compared;
        for (size_t k = 0; k < got.size(); ++k) {
            const bool same = std::memcmp(&got[k], &expected[k], sizeof(float)) == 0 ||
                              (std::isnan(got[k]) && std::isnan(expected[k]));
            ASSERT_TRUE(same) << text << " outputs " << outputs << " value " << k << ": " << got[k] << " vs "
                              << expected[k];
        }
    }
    // Most random texts leave a stack no plan fits; enough of them (291 with this seed) run over blocks.
    EXPECT_GE(compared, 100);
}

/// Programs that name a table or variable that does not exist: the parse fails at the word with
/// the map's message and the word's, and no pass over what compiled reads the missing state.
TEST(QuillFuzz, WordsNamingWhatDoesNotExistFailTheParseAndBearPassesOverTheRest) {
    struct Case {
        const char* text;
        const char* log;
    };
    const Case cases[] = {
        {"_x get dup", "Could not find an ftable match for x.\nget: could not find table 'x'\nget returned an error.\n"},
        {"1 _x set 0 dup", "Could not find an ftable match for x.\nset: could not find table 'x'\nset returned an error.\n"},
        {"1 _tab tget dup",
         "Could not find an ftable match for tab.\ntget: could not find table 'tab'\ntget returned an error.\n"},
        {"1 2 _tab tset 0 dup",
         "Could not find an ftable match for tab.\ntset: could not find table 'tab'\ntset returned an error.\n"},
        {"_wave tblsize dup",
         "Could not find an ftable match for wave.\ntblsize: could not find table 'wave'\ntblsize returned an error.\n"},
        {"_wave tbldur dup",
         "Could not find an ftable match for wave.\ntblen: could not find table 'wave'\ntbldur returned an error.\n"},
        {"0 1 _wave ftsum dup", "Could not find an ftable match for wave.\nftsum returned an error.\n"},
    };
    for (const Case& c : cases) {
        QuillRig rig;
        EXPECT_EQ(rig.parse(c.text), QUILL_NOT_OK) << c.text;
        EXPECT_EQ(rig.log(), c.log) << c.text;
        rig.init();
        EXPECT_EQ(rig.render(4), std::vector<float>(4, 0.0f)) << c.text;
        // The same words with their state missing on a healthy stack.
        quill_stack_init(rig.stack());
        for (int i = 0; i < 4; ++i) quill_stack_push_float(rig.stack(), 1);
        rig.init();
        rig.render(2);
    }
}

} // namespace quill_fuzz_test
