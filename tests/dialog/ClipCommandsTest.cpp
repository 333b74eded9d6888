#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "dialog/ClipCommands.h"
#include "dialog/ClipState.h"
#include "dialog/resource.h"
#include "FakeDialog.h"

using namespace dialog;

namespace {

constexpr const char* kStartRefused = "MP3音频文件必须在播放状态才能设置当前起始点！";
constexpr const char* kEndRefused = "MP3音频文件必须在播放状态才能设置结束点！";

class ClipCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_strFilePath.clear();
        g_dwStartMs = g_dwEndMs = g_dwTotalMs = g_dwPlayFrom = 0;
        g_wDeviceId = 0;
    }
    void PlayingAt(std::uint32_t pos, std::uint32_t total = 240000)
    {
        g_dwTotalMs = total;
        dlg.position = pos;
    }
    bool NoMessages() const { return dlg.messages.empty(); }
    std::string LastMessage() const { return dlg.messages.empty() ? "" : dlg.messages.back().text; }

    FakeDialog dlg;
    CClipCommands clip{dlg};
};

TEST_F(ClipCommandsTest, NoFileOpenRefusesBothMarksAndStoresZero)
{
    g_dwStartMs = 5000;
    g_dwEndMs = 9000;
    clip.OnSetStart();
    clip.OnSetEnd();
    ASSERT_EQ(dlg.messages.size(), 2u);
    EXPECT_EQ(dlg.messages[0].text, kStartRefused);
    EXPECT_EQ(dlg.messages[1].text, kEndRefused);
    EXPECT_EQ(dlg.messages[0].icon, MessageIcon::Warning);
    EXPECT_EQ(g_dwStartMs, 0u);
    EXPECT_EQ(g_dwEndMs, 0u);
    EXPECT_TRUE(dlg.text.empty()) << "refused presses leave the boxes alone";
}

TEST_F(ClipCommandsTest, StartShowsWholeSecondsAndClearsAMissingEnd)
{
    PlayingAt(12999);
    clip.OnSetStart();
    EXPECT_TRUE(NoMessages());
    EXPECT_EQ(g_dwStartMs, 12999u) << "the full position is kept";
    EXPECT_EQ(dlg.text[IDC_EDIT_START], "12");
    // No end yet, so the first accepted start writes 0 into the end box.
    EXPECT_EQ(g_dwEndMs, 0u);
    EXPECT_EQ(dlg.text[IDC_EDIT_END], "0");
}

TEST_F(ClipCommandsTest, StartAtOrPastTheEndClearsTheEnd)
{
    struct {
        std::uint32_t end, start;
        bool endCleared;
    } const table[] = {
        {50000, 40000, false},
        {50000, 50000, true},
        {50000, 60500, true},
    };
    for (const auto& row : table) {
        SetUp();  // a fresh clip state for each row
        dlg.text.clear();
        PlayingAt(row.end);
        clip.OnSetEnd();
        ASSERT_EQ(dlg.text[IDC_EDIT_END], std::to_string(row.end / 1000));
        dlg.position = row.start;
        clip.OnSetStart();
        EXPECT_EQ(g_dwEndMs, row.endCleared ? 0u : row.end) << row.start;
        EXPECT_EQ(dlg.text[IDC_EDIT_END], row.endCleared ? "0" : std::to_string(row.end / 1000));
        EXPECT_TRUE(NoMessages());
    }
}

TEST_F(ClipCommandsTest, EndIsNotComparedWithTheStartOrTheTotal)
{
    PlayingAt(30000);
    clip.OnSetStart();
    dlg.position = 10000;  // before the start: accepted here
    clip.OnSetEnd();
    EXPECT_EQ(dlg.text[IDC_EDIT_END], "10");
    EXPECT_EQ(g_dwEndMs, 10000u);
    dlg.position = 240000;  // at the total: accepted here too
    clip.OnSetEnd();
    EXPECT_EQ(dlg.text[IDC_EDIT_END], "240");
    EXPECT_TRUE(NoMessages());
}

TEST_F(ClipCommandsTest, AfterTheEndOfTheSongStartAndThenEndAreRefused)
{
    PlayingAt(240000);  // played to the end: position equals the length
    clip.OnSetStart();
    EXPECT_EQ(LastMessage(), kStartRefused);
    EXPECT_EQ(g_dwStartMs, 240000u) << "a refused press still stores its value";

    dlg.position = 5000;  // a new play, but the stored start is not < total
    clip.OnSetEnd();
    EXPECT_EQ(LastMessage(), kEndRefused);
    EXPECT_EQ(g_dwEndMs, 5000u);
    EXPECT_EQ(dlg.text.count(IDC_EDIT_END), 0u);

    dlg.position = 3000;  // a valid start lifts the refusal
    clip.OnSetStart();
    dlg.position = 8000;
    clip.OnSetEnd();
    EXPECT_EQ(dlg.text[IDC_EDIT_END], "8");
    EXPECT_EQ(dlg.messages.size(), 2u);
}

TEST_F(ClipCommandsTest, ManualToggleSwapsButtonsAndBoxesWithoutTouchingThem)
{
    dlg.text[IDC_EDIT_START] = "7";
    dlg.text[IDC_EDIT_END] = "abc";
    g_dwStartMs = 1234;
    for (bool checked : {true, false, true, false}) {
        dlg.checkBox = checked;
        clip.OnManualToggle();
        EXPECT_EQ(dlg.enabled[IDC_BTN_SET_START], !checked);
        EXPECT_EQ(dlg.enabled[IDC_BTN_SET_END], !checked);
        EXPECT_EQ(dlg.enabled[IDC_EDIT_START], checked);
        EXPECT_EQ(dlg.enabled[IDC_EDIT_END], checked);
    }
    EXPECT_EQ(dlg.text[IDC_EDIT_START], "7");
    EXPECT_EQ(dlg.text[IDC_EDIT_END], "abc");
    EXPECT_EQ(g_dwStartMs, 1234u);
}

TEST_F(ClipCommandsTest, TypedEntryIsWholeSecondsInUnsigned32BitArithmetic)
{
    struct {
        const char* start;
        const char* end;
        std::uint32_t startMs, endMs;
    } const table[] = {
        {"10", "20", 10000, 20000},
        {" +10", "20s", 10000, 20000},
        {"ten", "", 0, 0},
        {"0", "-3", 0, static_cast<std::uint32_t>(-3000)},
        {"4294968", "1", 4294968u * 1000u, 1000},  // wraps past 2^32
    };
    for (const auto& row : table) {
        dlg.text[IDC_EDIT_START] = row.start;
        dlg.text[IDC_EDIT_END] = row.end;
        clip.ReadTypedEntry();
        EXPECT_EQ(g_dwStartMs, row.startMs) << row.start;
        EXPECT_EQ(g_dwEndMs, row.endMs) << row.end;
    }
}

}  // namespace

// What the save button hands to the save: the marks to the millisecond while
// the boxes still show what the marking buttons wrote, the boxes' whole
// seconds once the user has typed into either (even the same number).
class SaveRangeTest : public ClipCommandsTest {
protected:
    // A fresh window: clip state, boxes and the commands' own record.
    void Fresh()
    {
        SetUp();
        dlg = FakeDialog{};
        orders.clear();
        saving.emplace(dlg, [this](const SaveOrder& order) {
            orders.push_back(order);
            return std::vector<DialogMessage>{};
        });
        g_dwTotalMs = 240000;
    }
    void Mark(std::uint32_t startMs, std::uint32_t endMs)
    {
        dlg.position = startMs;
        saving->OnSetStart();
        dlg.position = endMs;
        saving->OnSetEnd();
    }
    void Type(int id, const std::string& text)
    {
        dlg.text[id] = text;
        saving->OnRangeTyped(id);
    }
    void Toggle(bool manual)
    {
        dlg.checkBox = manual;
        saving->OnManualToggle();
    }
    std::vector<SaveOrder> orders;
    std::optional<CClipCommands> saving;
};

TEST_F(SaveRangeTest, MarksAreSavedToTheMillisecondUntilTheUserTypes)
{
    struct Case {
        const char* name;
        std::function<void()> steps;
        std::uint32_t startMs, endMs;
    };
    const Case cases[] = {
        {"marked", [this] { Mark(12345, 20678); }, 12345, 20678},
        {"marked, then typed entry switched on and off",
         [this] {
             Mark(12345, 20678);
             Toggle(true);
             Toggle(false);
         },
         12345, 20678},
        {"typed",
         [this] {
             Toggle(true);
             Type(IDC_EDIT_START, "10");
             Type(IDC_EDIT_END, "20");
         },
         10000, 20000},
        {"end typed after marking",
         [this] {
             Mark(12345, 20678);
             Toggle(true);
             Type(IDC_EDIT_END, "25");
         },
         12000, 25000},
        {"start typed as the number it showed",
         [this] {
             Mark(12345, 20678);
             Toggle(true);
             Type(IDC_EDIT_START, "12");
         },
         12000, 20000},
        {"typed, then both marked again",
         [this] {
             Toggle(true);
             Type(IDC_EDIT_START, "5");
             Type(IDC_EDIT_END, "9");
             Toggle(false);
             Mark(7890, 9123);
         },
         7890, 9123},
        {"end typed, then a new start clears it",
         [this] {
             Mark(12345, 20678);
             Type(IDC_EDIT_END, "30");
             dlg.position = 25432;  // at or after the end: the end box is written 0
             saving->OnSetStart();
         },
         25432, 0},
        // A refused press stores its position but leaves the box: the box is
        // read back, as it always was.
        {"start refused after marking",
         [this] {
             Mark(12345, 20678);
             dlg.position = 0;
             saving->OnSetStart();
         },
         12000, 20000},
        // Marks closer together than the shortest exact cut are saved as the
        // boxes show them, not as a byte range too short to play.
        {"marked closer than the shortest cut", [this] { Mark(12950, 13020); }, 12000, 13000},
        {"marked exactly the shortest cut apart", [this] { Mark(12950, 13050); }, 12950, 13050},
        {"end marked before the start", [this] { Mark(12950, 12900); }, 12950, 12900},
        // The preview in typed entry reads the boxes into the marks: the
        // save then cuts the whole seconds that preview played.
        {"typed entry read by a preview",
         [this] {
             Mark(12345, 20678);
             saving->ReadTypedEntry();
         },
         12000, 20000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        c.steps();
        const std::uint32_t startBefore = g_dwStartMs, endBefore = g_dwEndMs;
        const auto [startMs, endMs] = saving->RangeToSave();
        EXPECT_EQ(g_dwStartMs, startBefore) << "RangeToSave reads nothing into the clip state";
        EXPECT_EQ(g_dwEndMs, endBefore);
        saving->OnSave();
        ASSERT_EQ(orders.size(), 1u);
        EXPECT_EQ(orders[0].startMs, c.startMs);
        EXPECT_EQ(orders[0].endMs, c.endMs);
        EXPECT_EQ(startMs, c.startMs);
        EXPECT_EQ(endMs, c.endMs);
        EXPECT_EQ(g_dwStartMs, c.startMs) << "the clip state keeps what was saved";
        EXPECT_EQ(g_dwEndMs, c.endMs);
    }
}
