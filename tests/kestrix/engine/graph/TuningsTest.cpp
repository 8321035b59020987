// The tuning holder and the app's Scala entry points: the framework reader's results with the
// app's own log texts, and its refusals of unreadable and hostile files.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Kestrix/Audio/Tunings.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Tonewright/Common/Internals/Microtonality/TWTuningTable.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "tests/support/TestPaths.hpp"

namespace tunings_test {

namespace fs = std::filesystem;

double cents(double c) { return std::pow(2.0, c / 1200.0); }

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class TuningHolder : public ::testing::Test {
protected:
    void SetUp() override {
        TWSettings::setEnableLogging(true);
        dir_ = fs::temp_directory_path() / ("kx-tunings-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    fs::path write(const std::string& name, const std::string& bytes) const {
        const auto path = dir_ / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::size_t logCount(const std::string& text) const {
        std::size_t count = 0;
        for (const auto& message : capture.messages()) count += message.find(text) != std::string::npos ? 1 : 0;
        return count;
    }

    fs::path dir_;
    platform::LogCapture capture;
};


TEST_F(TuningHolder, ANewHolderHasOnlyTheDisplayName) {
    const Tunings holder;
    EXPECT_TRUE(holder.conductor.expired());
    EXPECT_FALSE(holder.launchOptions);
    EXPECT_EQ(holder.tuningName, "");
    EXPECT_TRUE(holder.tuningMasterSet.empty());
    EXPECT_FALSE(holder.redirectHost);
    EXPECT_EQ(holder.redirectFriendlyName, "Qualmar");
}

TEST_F(TuningHolder, RealFilesReadAsTheirLinesDefineWithoutListingThem) {
    const auto folder = kxtest::testDataDir() / "scala";
    std::vector<double> bohlenPierce{1.0};
    for (int step = 1; step <= 12; ++step) bohlenPierce.push_back(cents(1200 * std::log2(3.0) * step / 13));
    bohlenPierce.push_back(3.0);
    const struct {
        const char* file;
        std::vector<double> ratios;
    } cases[] = {
        {"alpha-78cet.scl", {1.0, cents(78)}},
        {"bohlen-pierce.scl", bohlenPierce},
        {"hd2-07-14.scl", {1.0, 8.0 / 7, 9.0 / 7, 10.0 / 7, 11.0 / 7, 12.0 / 7, 13.0 / 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string text = readText(folder / c.file);
        ASSERT_FALSE(text.empty());
        capture.clear();
        const auto ratios = kx::frequencies2(text);
        ASSERT_TRUE(ratios);
        ASSERT_EQ(ratios->size(), c.ratios.size());
        // The file gives its cents to five decimals.
        for (std::size_t k = 0; k < ratios->size(); ++k) EXPECT_NEAR((*ratios)[k], c.ratios[k], 1e-7) << k;
        EXPECT_EQ(ratios, TWTuningTable::frequencies(text));
        EXPECT_EQ(logCount("frequencies:"), 1u);  // the framework reader's own line only

        capture.clear();
        TWTuningTable table;
        EXPECT_EQ(kx::scalaFile2(table, folder / c.file), static_cast<std::int64_t>(c.ratios.size()));
        EXPECT_EQ(table.npo(), static_cast<std::int64_t>(c.ratios.size()));
        EXPECT_TRUE(capture.entries().empty());
    }
    EXPECT_FALSE(kx::frequencies2(std::nullopt));
}

TEST_F(TuningHolder, LogLinesNameTheAppsFunctions) {
    // Two pitch lines beyond the announced one: each warned, the reading goes on.
    const auto ratios = kx::frequencies2(std::string("! surplus\nthree lines\n1\n9/8\n5/4\n4/3\n"));
    ASSERT_TRUE(ratios);
    EXPECT_EQ(*ratios, (std::vector<double>{1.0, 9.0 / 8, 5.0 / 4, 4.0 / 3}));
    // Each names the function and counts the frequencies gathered before its line, the 1 included.
    const auto expectLines = [&](const std::vector<std::string>& texts) {
        const auto messages = capture.messages();
        ASSERT_EQ(messages.size(), texts.size());
        for (std::size_t k = 0; k < texts.size(); ++k) {
            EXPECT_NE(messages[k].find(":frequencies2(fromScalaString:):"), std::string::npos) << messages[k];
            EXPECT_NE(messages[k].find(texts[k]), std::string::npos) << messages[k];
        }
    };
    expectLines({"WARNING: actual frequency cont: 2 > frequency count: 1",
                 "WARNING: actual frequency cont: 3 > frequency count: 1"});

    capture.clear();
    EXPECT_FALSE(kx::frequencies2(std::string("d\n3\n5/0\n")));
    expectLines({"ERROR: invalid ratio: 5/0", "FATAL ERROR: cannot parse Scala file"});

    // A file of many surplus lines is read whole, but warned about a bounded number of times.
    std::string many = "d\n1\n";
    for (int k = 0; k < 1000; ++k) many += "3/2\n";
    capture.clear();
    const auto read = kx::frequencies2(many);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size(), 1001u);
    EXPECT_EQ(logCount("WARNING: actual frequency cont: "), 128u);

    // The framework reader keeps its own texts.
    capture.clear();
    EXPECT_TRUE(TWTuningTable::frequencies(std::string("d\n1\n9/8\n5/4\n")));
    EXPECT_EQ(logCount("WARNING"), 0u);
    EXPECT_EQ(logCount(":frequencies:"), 2u);
    EXPECT_EQ(logCount("actual frequency cont: 2 > frequency count: 1"), 1u);
}

TEST_F(TuningHolder, UnreadableAndHostileFilesAreRefused) {
    TWTuningTable table;
    ASSERT_EQ(kx::scalaFile2(table, write("fifth.scl", "d\n1\n3/2\n")), 2);
    const auto kept = table.masterSet();

    const auto missing = dir_ / "missing.scl";
    capture.clear();
    EXPECT_FALSE(kx::scalaFile2(table, missing));
    ASSERT_EQ(capture.messages().size(), 1u);
    EXPECT_NE(capture.messages()[0].find(":scalaFile2(_:):"), std::string::npos) << capture.messages()[0];
    EXPECT_NE(capture.messages()[0].find("can't read filePath: " + missing.string()), std::string::npos);

    // A folder, a file past 1 MiB, bytes that are not UTF-8 and a pipe without a writer (an open
    // that would block) are no Scala files.
    const auto pipe = dir_ / "pipe.scl";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const fs::path unreadable[] = {dir_, write("big.scl", "d\n1\n3/2\n" + std::string((1 << 20) + 1, ' ')),
                                   write("latin1.scl", "d\n1\n3/2 \xE9\n"), pipe};
    for (const auto& path : unreadable) {
        SCOPED_TRACE(path.string());
        capture.clear();
        EXPECT_FALSE(kx::scalaFile2(table, path));
        EXPECT_EQ(logCount("can't read filePath: " + path.string()), 1u);
    }

    // Cents too large for a double make an infinite ratio, which the table refuses.
    capture.clear();
    EXPECT_EQ(kx::scalaFile2(table, write("huge.scl", "d\n1\n" + std::string(400, '9') + ".0\n")), 0);
    EXPECT_EQ(table.masterSet(), kept);
    EXPECT_FALSE(kx::scalaFile2(table, write("zero.scl", "d\n2\n0\n")));
    EXPECT_EQ(table.masterSet(), kept);
}

} // namespace tunings_test
