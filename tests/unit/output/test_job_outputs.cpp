#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "output/job_outputs.h"
#include "test_files.h"

namespace pixport {
namespace {

using test::TempFolder;

struct PlanCase {
    TileForm tile_form;
    OutputForm output_form;
    std::string frame;
    std::string preview;  // "" or a name that clashes with another file of the job
    JobRole later;        // the role the refusal names first, and the earlier one
    JobRole earlier;
    std::string earlier_name;
};

class PlanJobOutputs : public ::testing::TestWithParam<PlanCase> {};

// Every file the selected outputs write is named in the plan: the preview that takes another
// file's name is refused with that file's role, whichever output writes it.
TEST_P(PlanJobOutputs, NamesTheFileOfEveryOutputTheJobWrites) {
    const PlanCase& c = GetParam();
    TempFolder dir;
    RunSettings settings;
    settings.tile_form = c.tile_form;
    settings.output_form = c.output_form;
    ImageResult image;
    image.palette_file = true;
    JobProducts job;
    job.settings = &settings;
    job.image = &image;
    job.output_name = dir / "t.bin";
    job.frame_name = c.frame.empty() ? "" : std::string(dir / c.frame);
    job.to_files = c.frame.empty();
    job.preview_name = dir / c.preview;
    Failure failure;
    ASSERT_FALSE(plan_job_outputs(job, dir / "in.png", failure, stderr));
    EXPECT_EQ(failure.kind, FailureKind::same_file_twice);
    EXPECT_EQ(failure.name, job.preview_name);
    EXPECT_EQ(failure.numbers[0], static_cast<std::int64_t>(c.later));
    EXPECT_EQ(failure.numbers[1], static_cast<std::int64_t>(c.earlier));
    EXPECT_EQ(failure.detail, std::string(dir / c.earlier_name));
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, PlanJobOutputs,
    ::testing::Values(PlanCase{TileForm::none, OutputForm::binary, "", "t.bin", JobRole::preview,
                               JobRole::output, "t.bin"},
                      PlanCase{TileForm::none, OutputForm::hex_text, "", "t.bin.pal.txt",
                               JobRole::preview, JobRole::palette_file, "t.bin.pal.txt"},
                      PlanCase{TileForm::map_128, OutputForm::binary, "", "t.bin.pal.bin",
                               JobRole::preview, JobRole::palette_file, "t.bin.pal.bin"},
                      // -m8: the map file, and the palette file named from it.
                      PlanCase{TileForm::tiles_and_map, OutputForm::binary, "", "t.map",
                               JobRole::preview, JobRole::map_file, "t.map"},
                      PlanCase{TileForm::tiles_and_map, OutputForm::binary, "", "t.map.pal.bin",
                               JobRole::preview, JobRole::palette_file, "t.map.pal.bin"},
                      // The frame file stands in for OUTPUT and its side files.
                      PlanCase{TileForm::none, OutputForm::binary, "f.bin", "f.bin",
                               JobRole::preview, JobRole::frame_file, "f.bin"},
                      PlanCase{TileForm::none, OutputForm::binary, "f.bin", "in.png",
                               JobRole::preview, JobRole::input, "in.png"}));

TEST(JobOutputs, WithoutAClashThePlanLeavesTheJobWritingThePaletteBesideTheMapFile) {
    TempFolder dir;
    RunSettings settings;
    settings.tile_form = TileForm::tiles_and_map;
    ImageResult image;
    image.palette_file = true;
    JobProducts job;
    job.settings = &settings;
    job.image = &image;
    job.output_name = dir / "t.bin";
    job.to_files = true;
    Failure failure;
    ASSERT_TRUE(plan_job_outputs(job, dir / "in.png", failure, stderr));
    EXPECT_TRUE(job.palette);
    EXPECT_FALSE(failure.failed());
}

// --c-source: the header is OUTPUT, and holds the palette and the map; no side file is named.
TEST(JobOutputs, ACHeaderIsTheOnlyFileBesideThePreview) {
    TempFolder dir;
    RunSettings settings;
    settings.tile_form = TileForm::tiles_and_map;
    ImageResult image;
    image.palette_file = true;
    JobProducts job;
    job.settings = &settings;
    job.image = &image;
    job.output_name = dir / "t.bin";
    job.to_files = true;
    job.c_source = true;
    job.preview_name = dir / "t.map";
    Failure failure;
    ASSERT_TRUE(plan_job_outputs(job, dir / "in.png", failure, stderr));
    EXPECT_FALSE(job.palette);
    job.preview_name = dir / "t.bin";
    ASSERT_FALSE(plan_job_outputs(job, dir / "in.png", failure, stderr));
    EXPECT_EQ(failure.numbers[1], static_cast<std::int64_t>(JobRole::output));
}

TEST(JobOutputs, EachOutputIsOneLineOfTheTable) {
    std::set<std::string> seen;
    for (const JobOutput& output : job_outputs()) {
        EXPECT_TRUE(seen.insert(output.what).second) << output.what;
        EXPECT_NE(output.selected, nullptr);
        EXPECT_NE(output.plan, nullptr);
        EXPECT_NE(output.write, nullptr);
    }
    EXPECT_EQ(seen.size(), 8u);
}

}  // namespace
}  // namespace pixport
