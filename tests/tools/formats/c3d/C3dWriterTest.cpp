// The C3D writer at and past the limits of the parameter section (its block
// count is one byte, a record's offset a signed 16-bit word), read back with
// the tests' own reader: every file it writes parses, with every label, and
// what does not fit is refused when the file is opened.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "tools/formats/C3dFile.h"
#include "tools/formats/c3d/C3dWriter.h"

namespace kinlume::test {
namespace {

using tools::C3dLayout;
using tools::C3dWriter;

// `points` points named as a body's origin, each described at length.
C3dLayout Layout(size_t points, size_t nameWidth = 6) {
    C3dLayout layout;
    for (size_t i = 0; i < points; ++i) {
        std::string name = std::to_string(i + 1);
        name = "B" + std::string(nameWidth - 1 - std::min(nameWidth - 1, name.size()), '0') + name;
        layout.labels.push_back(name + ":origin");
        layout.descriptions.push_back("origin of rigid body " + name + " (ID " + std::to_string(i + 1) + ")");
    }
    layout.software = "kinlume-stream";
    layout.server = "kinlume-sim 2.5.0.0";
    return layout;
}

C3dLayout WithoutDescriptions(C3dLayout layout) {
    for (std::string& d : layout.descriptions) d.clear();
    return layout;
}

// The most points of this naming whose parameters take at most 255 blocks.
size_t MostPoints(bool descriptions) {
    auto fits = [&](size_t points) {
        const C3dLayout layout = descriptions ? Layout(points) : WithoutDescriptions(Layout(points));
        return C3dWriter::ParameterBlocks(layout) <= C3dWriter::kMaxParameterBlocks;
    };
    size_t low = 1, high = C3dWriter::kMaxPoints;
    while (low + 1 < high) (fits((low + high) / 2) ? low : high) = (low + high) / 2;
    return low;
}

TEST(C3dWriter, ParametersAtAndPastTheirLimitsReadBackOrAreRefused) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    const size_t withDescriptions = MostPoints(true), labelsOnly = MostPoints(false);
    ASSERT_LT(withDescriptions, labelsOnly);
    ASSERT_LT(labelsOnly, C3dWriter::kMaxPoints);
    struct Case {
        const char* what;
        C3dLayout layout;
        bool descriptionsKept;
        bool refused;
        int blocks = 0;   // the parameter section's, where it is known
    };
    const Case cases[] = {
        {"as many points as fit with their descriptions", Layout(withDescriptions), true, false, 255},
        {"one more: the descriptions give way", Layout(withDescriptions + 1), false, false},
        {"as many points as their labels let fit", Layout(labelsOnly), false, false, 255},
        {"one more is refused", Layout(labelsOnly + 1), false, true},
        // Labels of 207 characters and descriptions of 230 (a set's and a
        // marker's names can make 241): 255 of them are more than the 32,767
        // bytes of one record.
        {"labels and descriptions too wide for 255 in one record", Layout(200, 200), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir / (std::to_string(&c - cases) + ".c3d");
        const size_t points = c.layout.labels.size();
        C3dWriter writer;
        std::string error;
        if (c.refused) {
            EXPECT_FALSE(writer.Open(path, c.layout, error));
            EXPECT_EQ(error, "cannot record " + std::to_string(points) + " points in " + path +
                                 ": their labels need 256 blocks of C3D parameters and a file holds 255 (fewer or shorter names fit)");
            EXPECT_FALSE(std::filesystem::exists(path));
            continue;
        }
        ASSERT_TRUE(writer.Open(path, c.layout, error)) << error;
        EXPECT_EQ(writer.Notice().empty(), c.descriptionsKept) << writer.Notice();
        std::vector<C3dWriter::Point> frame(points);
        for (int f = 0; f < 3; ++f) {
            for (size_t p = 0; p < points; ++p) frame[p] = {static_cast<float>(p), static_cast<float>(f), -1.5f, 0};
            ASSERT_TRUE(writer.Append(frame));
        }
        ASSERT_TRUE(writer.Close({100, true, 99.99})) << writer.Error();

        const C3dFile file = ReadC3d(path);
        ASSERT_EQ(file.error, "");
        EXPECT_LE(file.parameterBlocks, 255);
        if (c.blocks) {
            EXPECT_EQ(file.parameterBlocks, c.blocks);
        }
        EXPECT_EQ(file.dataStart, 2 + file.parameterBlocks);
        EXPECT_EQ(file.Labels(), c.layout.labels);
        EXPECT_EQ(file.Labels("DESCRIPTIONS"), c.descriptionsKept ? c.layout.descriptions : WithoutDescriptions(c.layout).descriptions);
        EXPECT_EQ(file.Find("MANUFACTURER:SERVER")->Texts(), std::vector<std::string>{"kinlume-sim 2.5.0.0"});
        ASSERT_EQ(file.points, static_cast<int>(points));
        ASSERT_EQ(file.frames.size(), 3u);
        EXPECT_EQ(file.frames[2][points - 1][0], static_cast<float>(points - 1));
        EXPECT_EQ(file.frames[2][points - 1][1], 2.0f);
    }
}

// The rates, the screen axes and the first arrival are in the parameters a
// reader looks for, and rewritten at every flush within the same layout.
TEST(C3dWriter, RatesScreenAxesAndTheFirstArrivalAreParameters) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    C3dLayout layout = Layout(3);
    layout.xScreen = "+X";
    layout.yScreen = "+Z";
    layout.firstArrivalUtcNs = 1'700'000'000'123'456'789;
    layout.firstArrivalMonotonicNs = 42'000'000'007;
    const std::string path = dir / "rates.c3d";
    C3dWriter writer;
    std::string error;
    ASSERT_TRUE(writer.Open(path, layout, error)) << error;
    const std::vector<C3dWriter::Point> frame(3, C3dWriter::Point{1, 2, 3, 0});
    ASSERT_TRUE(writer.Append(frame));
    struct Case {
        tools::C3dRates rates;
        const char* source;
    };
    const Case cases[] = {{{120, true, 119.99893}, "server"}, {{100, false, 100.00137}, "measured"}, {{}, "measured"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        ASSERT_TRUE(writer.Flush(c.rates)) << writer.Error();
        const C3dFile file = ReadC3d(path);
        ASSERT_EQ(file.error, "");
        EXPECT_EQ(file.rate, static_cast<float>(c.rates.nominal));
        EXPECT_EQ(file.Find("POINT:RATE")->Float(), static_cast<float>(c.rates.nominal));
        EXPECT_EQ(file.Find("TRIAL:CAMERA_RATE")->Float(), static_cast<float>(c.rates.nominal));
        EXPECT_EQ(file.Find("KINLUME:MEASURED_RATE")->Float(), static_cast<float>(c.rates.measured));
        EXPECT_EQ(file.Find("KINLUME:RATE_SOURCE")->Texts(), std::vector<std::string>{c.source});
        EXPECT_EQ(file.Find("POINT:X_SCREEN")->Texts(), std::vector<std::string>{"+X"});
        EXPECT_EQ(file.Find("POINT:Y_SCREEN")->Texts(), std::vector<std::string>{"+Z"});
        EXPECT_EQ(file.Find("KINLUME:FIRST_ARRIVAL_UTC_NS")->Texts(), std::vector<std::string>{"1700000000123456789"});
        EXPECT_EQ(file.Find("KINLUME:FIRST_ARRIVAL_MONOTONIC_NS")->Texts(), std::vector<std::string>{"42000000007"});
        EXPECT_EQ(file.dataStart, 2 + C3dWriter::ParameterBlocks(layout));
        ASSERT_EQ(file.frames.size(), 1u);
        EXPECT_EQ(file.frames[0][2][2], 3.0f);
    }
    ASSERT_TRUE(writer.Close({120, true, 120.0}));
}

}  // namespace
}  // namespace kinlume::test
