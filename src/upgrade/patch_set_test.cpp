#include "upgrade/patch_set.h"

#include <gtest/gtest.h>

namespace kelpd::upgrade::KELPD_TEST_FILE {
namespace {

constexpr std::string_view AA = "androidauto-kelp.patch";
constexpr std::string_view PC = "phonecoordination-kelp.patch";
constexpr std::string_view ED = "externaldisplay-kelp.patch";

std::string patch(std::string_view body = "odex 1\n") {
    return std::string("# kelp odex patch v2\n").append(body).append("result_sha1 abc\n");
}

// A kelp patch of exactly `size` bytes.
std::string patch_of_size(std::size_t size) {
    std::string text = patch();
    // The filler goes in after the first line, so the header stays at the start and the result
    // line still follows a line feed. patch() has 44 bytes, so a size of 65,536 takes 65,492
    // filler bytes; a size below 44 would wrap the unsigned subtraction.
    text.insert(text.find('\n') + 1, std::string(size - text.size(), 'x'));
    return text;
}

PatchSet good_set() {
    return {{std::string(AA), patch()}, {std::string(PC), patch()}, {std::string(ED), patch()}};
}

PatchSet with(std::string_view name, std::string text) {
    PatchSet set = good_set();
    set[std::string(name)] = std::move(text);
    return set;
}

TEST(CheckPatchSet, NamesMustBeExactlyTheThree) {
    const std::string unexpected = "store sent an unexpected set of files";
    PatchSet four = good_set();
    four["extra.patch"] = patch();
    PatchSet two = good_set();
    two.erase(std::string(ED));
    // This set and path_name keep three entries, so they pass the count and must be caught by the
    // lookup of each name; the other bad sets already fail on the count.
    PatchSet case_differs = good_set();
    case_differs.erase(std::string(PC));
    case_differs["PhoneCoordination-kelp.patch"] = patch();
    PatchSet path_name = good_set();
    path_name.erase(std::string(AA));
    path_name["../androidauto-kelp.patch"] = patch();

    for (const PatchSet& set : {four, two, case_differs, path_name, PatchSet{}}) {
        const auto checked = check_patch_set(set);
        // This must stop the test, because error() may not be called on a result that holds a
        // value.
        ASSERT_FALSE(checked) << set.size();
        EXPECT_EQ(checked.error(), unexpected);
    }
    EXPECT_TRUE(check_patch_set(good_set()));
}

TEST(CheckPatchSet, EachFileMustLookLikeAKelpPatch) {
    struct Case {
        std::string text;
        bool ok;
        std::string_view why;
    };
    const Case cases[] = {
        {patch_of_size(PATCH_MAX_BYTES), true, "65,536 bytes"},
        {patch_of_size(PATCH_MAX_BYTES + 1), false, "65,537 bytes"},
        {"# kelp odex patch\nresult_sha1 x", true, "header alone on its line, no final line feed"},
        {"# kelp odex patchwork\n\nresult_sha1 ", true, "header is a prefix only"},
        {" " + patch(), false, "a blank before the header"},
        {"\xEF\xBB\xBF" + patch(), false, "a byte-order mark before the header"},
        {"# Kelp odex patch\nresult_sha1 x\n", false, "header in other case"},
        {"# kelp odex patch result_sha1 x\n", false, "result_sha1 only on the first line"},
        {"# kelp odex patch\nresult_sha1\n", false, "result_sha1 without its blank"},
        {"# kelp odex patch\n result_sha1 x\n", false, "result_sha1 not at a line start"},
        {"", false, "empty"},
    };
    for (const Case& c : cases) {
        const auto checked = check_patch_set(with(PC, c.text));
        EXPECT_EQ(checked.has_value(), c.ok) << c.why;
        if (!c.ok && !checked) {
            EXPECT_EQ(checked.error(), std::string(PC) + " is not a kelp patch");
        }
    }
}

TEST(CheckPatchSet, FirstBadFileInNameOrderIsNamed) {
    PatchSet set = with(PC, "bad");
    // Byte order puts externaldisplay before phonecoordination although PATCH_FILES lists them the
    // other way round, so this shows that the map's order decides.
    set[std::string(ED)] = "bad too";
    EXPECT_EQ(check_patch_set(set).error(), "externaldisplay-kelp.patch is not a kelp patch");
    set[std::string(AA)] = "";
    EXPECT_EQ(check_patch_set(set).error(), "androidauto-kelp.patch is not a kelp patch");
}

}  // namespace
}  // namespace kelpd::upgrade::KELPD_TEST_FILE
