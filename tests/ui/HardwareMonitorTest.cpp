// The settings page's hardware monitor: the fixed-length history, the texts and colours of its labels, the
// eleven-tick rhythm of measurements, the frequency label's flashes and the graph's outlines. The machine is
// replaced by a scripted one so that every reading is known; one test reads the real machine.
#include "support/TestPaths.h"

#include "ui/HardwareGraph.h"
#include "ui/HardwareMonitorPanel.h"
#include "ui/StackCapacitor.h"

#include <QPainter>
#include <QPropertyAnimation>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>

namespace {

// ---- History ----------------------------------------------------------------------------------------------------

TEST(StackCapacitor, HoldsExactlyItsCapacityOldestFirst) {
    TStackCapacitor<float> Stack(300, 0);
    EXPECT_EQ(Stack.Capacity(), 300);
    EXPECT_EQ(Stack.Count(), 300);
    for (int Index = 0; Index < 300; ++Index)
        ASSERT_EQ(Stack[Index], 0) << Index;

    // The count stays at 300 because the new value takes the last index and the oldest entry drops
    // out, so index 0 is the oldest and index 299 the newest.
    Stack.Add(5);
    EXPECT_EQ(Stack[299], 5);
    EXPECT_EQ(Stack[298], 0);
    EXPECT_EQ(Stack[0], 0);
    EXPECT_EQ(Stack.Count(), 300);
    // Both ends of the index are checked: 300 is one past the newest and -1 one before the oldest.
    // The cast to void only discards the value.
    EXPECT_THROW((void)Stack[300], std::out_of_range);
    EXPECT_THROW((void)Stack[-1], std::out_of_range);

    // 300 more values push everything before them out, in order.
    for (int Value = 1; Value <= 300; ++Value)
        Stack.Add(float(Value));
    for (int Index = 0; Index < 300; ++Index)
        ASSERT_EQ(Stack[Index], float(Index + 1)) << Index;
}

TEST(StackCapacitor, ClearRefillsWithTheInitialValue) {
    // With capacity 3 and initial value 7 the contents go from 7, 7, 7 to 7, 1, 2 after two
    // additions. Clear brings back 7, 7, 7 rather than an empty stack or zeros, and adding 4 then
    // gives 7, 7, 4.
    TStackCapacitor<int> Stack(3, 7);
    Stack.Add(1);
    Stack.Add(2);
    EXPECT_EQ(Stack[0], 7);
    EXPECT_EQ(Stack[1], 1);
    EXPECT_EQ(Stack.Newest(), 2);
    Stack.Clear();
    EXPECT_EQ(Stack.Count(), 3);
    for (int Index = 0; Index < 3; ++Index)
        EXPECT_EQ(Stack[Index], 7);
    Stack.Add(4);
    EXPECT_EQ(Stack[0], 7);
    EXPECT_EQ(Stack[2], 4);
}

// ---- Texts and colours ----------------------------------------------------------------------------------------------

struct ColourCase {
    std::int64_t Load;
    QRgb Colour;
};
class LoadColourRule : public ::testing::TestWithParam<ColourCase> {};

TEST_P(LoadColourRule, ColoursByLoadAndKeepsTheColourOutsideThePercentRange) {
    // A colour that belongs to none of the load bands, so getting it back proves that the label's
    // present colour was passed through.
    constexpr QRgb Current = 0xFF123456;
    EXPECT_EQ(LoadColor(GetParam().Load, Current), GetParam().Colour) << GetParam().Load;
}
// The cases sit on both sides of each limit: 55 is still white and 56 amber, 75 still amber and 76
// red, 100 still red, and 101 is no percentage, so the current colour stays.
INSTANTIATE_TEST_SUITE_P(Loads, LoadColourRule,
                         ::testing::Values(ColourCase{0, LoadWhite}, ColourCase{55, LoadWhite}, ColourCase{56, 0xFFDFA402},
                                           ColourCase{75, 0xFFDFA402}, ColourCase{76, 0xFFFF0000}, ColourCase{100, 0xFFFF0000},
                                           ColourCase{101, 0xFF123456}));

TEST(HardwareMonitorTexts, MemoryAndFrequencyWithOneDecimal) {
    // The unit changes above 1024, not at it: 1024 stays in megabytes, while 1025 / 1024 = 1.001
    // shows as 1.0 in gigabytes. In the same way 13005 / 1024 gives 12.7.
    EXPECT_EQ(FreeMemoryText(1024), QStringLiteral("1024.0 Мб"));
    EXPECT_EQ(FreeMemoryText(1025), QStringLiteral("1.0 Гб"));
    EXPECT_EQ(FreeMemoryText(0), QStringLiteral("0.0 Мб"));
    EXPECT_EQ(FreeMemoryText(13005), QStringLiteral("12.7 Гб"));
    EXPECT_EQ(FrequencyText(2048), QStringLiteral("2.0 ГГц"));
    EXPECT_EQ(FrequencyText(3584), QStringLiteral("3.5 ГГц")); // a gigahertz is 1024 MHz here
    EXPECT_EQ(FrequencyText(0), QStringLiteral("0.0 ГГц"));
    EXPECT_EQ(LoadText(37), QStringLiteral("37%"));
}

// ---- The monitor's rhythm -------------------------------------------------------------------------------------------

// A machine whose next readings the test sets. Each sample of the processor times advances them by 1000 units
// of which (100 - Load) * 10 are idle, so the load between two samples is exactly Load.
struct TScriptedMachine {
    // Must stay within 0 to 100: a larger value would make 100 - Load negative, and its conversion
    // to an unsigned type would wrap to a huge time.
    std::int32_t Load = 0;
    bool TimesReadable = true;
    std::uint32_t MHz = 0;
    float FreeMB = 0;
    std::uint32_t MemoryLoad = 0;
    // Running totals since the machine was created, as a system reports them; a load comes from
    // the difference between two samples, never from one alone.
    TSystemTimes Times{};

    // The functions keep a pointer to this machine, so it must outlive and not move under whatever
    // uses them. In return, a changed field takes effect at the next reading, and the results of
    // several calls share the same running times.
    THardwareSources Sources() {
        THardwareSources Result;
        Result.SampleTimes = [this](TSystemTimes& Out) {
            // A failed sample neither advances the times nor writes to Out.
            if (!TimesReadable)
                return false;
            // Kernel time includes the idle time, so the total is user plus kernel. At a load of
            // 37 a step adds 370 user, 630 kernel and 630 idle units: (1000 - 630) / 1000 = 37 %.
            Times.UserTime += std::uint64_t(Load) * 10;
            Times.KernelTime += std::uint64_t(100 - Load) * 10;
            Times.IdleTime += std::uint64_t(100 - Load) * 10;
            Out = Times;
            return true;
        };
        Result.Frequency = [this] { return MHz; };
        Result.Memory = [this](TMemoryStatus& Out) {
            Out.AvailablePhysical = std::uint64_t(double(FreeMB) * 1048576);
            Out.MemoryLoad = MemoryLoad;
            return true;
        };
        return Result;
    }
};

// Exact comparison of floats is sound here because the tests pass small whole numbers, which a
// float holds without rounding.
bool AllEqual(const TStackCapacitor<float>& Stack, float Value) {
    for (int Index = 0; Index < Stack.Count(); ++Index)
        if (Stack[Index] != Value)
            return false;
    return true;
}

TEST(HardwareMonitor, MeasuresOnEveryEleventhTickAndRepeatsBetween) {
    TScriptedMachine Machine{.Load = 37, .MHz = 2048, .FreeMB = 1025, .MemoryLoad = 60};
    THardwareMonitor Monitor(Machine.Sources());
    // Ticks before the first measurement add the initial reading, zero, so the history moves on
    // although nothing has been measured yet.
    for (int Tick = 1; Tick <= 10; ++Tick) {
        EXPECT_FALSE(Monitor.Tick()) << Tick;
        ASSERT_TRUE(AllEqual(Monitor.CPUStack(), 0)) << Tick;
        ASSERT_TRUE(AllEqual(Monitor.RAMStack(), 0)) << Tick;
    }
    EXPECT_TRUE(Monitor.Tick());
    EXPECT_EQ(Monitor.CPUStack().Newest(), 37);
    EXPECT_EQ(Monitor.RAMStack().Newest(), 60);
    EXPECT_EQ(Monitor.CPUStack()[298], 0);
    EXPECT_EQ(Monitor.LastReading().FrequencyMHz, 2048u);
    // The previous frequency starts at 0 and takes over the current one at the next measurement;
    // the panel's flash depends on comparing the two.
    EXPECT_EQ(Monitor.LastReading().LastFrequencyMHz, 0u);
    EXPECT_NEAR(Monitor.LastReading().FreeMemoryMB, 1025, 0.01);

    // The next ten ticks repeat 37 whatever the machine does now; the eleventh reads it.
    Machine.Load = 80;
    for (int Tick = 1; Tick <= 10; ++Tick)
        EXPECT_FALSE(Monitor.Tick());
    // Eleven entries hold 37: the measured one and its ten repeats, at 289 to 299. Index 288 is
    // the last zero from before the measurement.
    for (int Index = 289; Index < 300; ++Index)
        EXPECT_EQ(Monitor.CPUStack()[Index], 37) << Index;
    EXPECT_EQ(Monitor.CPUStack()[288], 0);
    EXPECT_TRUE(Monitor.Tick());
    EXPECT_EQ(Monitor.CPUStack().Newest(), 80);
    EXPECT_EQ(Monitor.LastReading().LastFrequencyMHz, 2048u);
}

TEST(HardwareMonitor, UnreadableProcessorTimesGiveZeroAndTheNextLoadSpansBoth) {
    TScriptedMachine Machine{.Load = 50};
    THardwareMonitor Monitor(Machine.Sources());
    // Set after the monitor is built, so its starting sample has already succeeded and only the
    // measurement on the eleventh tick fails.
    Machine.TimesReadable = false;
    for (int Tick = 0; Tick < 11; ++Tick)
        Monitor.Tick();
    EXPECT_EQ(Monitor.LastReading().CPULoad, 0);

    // Two steps of the machine, at 50 % and at 100 %, against the sample taken at the start: 75 %.
    Machine.TimesReadable = true;
    TSystemTimes Skipped;
    // Advances the machine by one step at 50 % without the monitor seeing it. The next measurement
    // then covers 2000 units, 500 of them idle: 1500 / 2000 = 75 %. Had the failed measurement
    // replaced the stored sample, the result would differ.
    Machine.Sources().SampleTimes(Skipped);
    Machine.Load = 100;
    for (int Tick = 0; Tick < 11; ++Tick)
        Monitor.Tick();
    EXPECT_EQ(Monitor.LastReading().CPULoad, 75);
}

TEST(HardwareMonitor, ReadsThisMachine) {
    // Without scripted sources the monitor reads the real system, whose values vary, so only their
    // ranges can be checked.
    THardwareMonitor Monitor;
    for (int Tick = 0; Tick < 11; ++Tick)
        Monitor.Tick();
    const THardwareReading& Reading = Monitor.LastReading();
    EXPECT_GE(Reading.CPULoad, 0);
    EXPECT_LE(Reading.CPULoad, 100);
    EXPECT_GT(Reading.FreeMemoryMB, 0);
    EXPECT_GT(Reading.MemoryLoad, 0u);
    EXPECT_LE(Reading.MemoryLoad, 100u);
}

// ---- The panel --------------------------------------------------------------------------------------------------------

class HardwarePanel : public ::testing::Test {
protected:
    // Runs one full cycle by calling the timer's handler directly, so no real time has to pass.
    // Starting from a new panel, each call ends exactly on a measuring tick, which keeps
    // successive calls in step.
    void Measure() {
        for (int Tick = 0; Tick < THardwareMonitor::MeasureEveryTicks; ++Tick)
            Panel->HardwareMonitoringTimer();
    }
    // Finds the animation by its object name and gives null if no child has that name and type,
    // which is why the test asserts both pointers before using them.
    QPropertyAnimation* Animation(const char* Name) const {
        return Panel->findChild<QPropertyAnimation*>(QString::fromLatin1(Name));
    }

    // Declared before the panel so that it is built first and destroyed last; the panel's sources
    // point into it.
    TScriptedMachine Machine{.Load = 37, .MHz = 2048, .FreeMB = 1025, .MemoryLoad = 60};
    std::unique_ptr<THardwareMonitorPanel> Panel = std::make_unique<THardwareMonitorPanel>(nullptr, Machine.Sources());
};

TEST_F(HardwarePanel, LabelsShowTheMeasurementInTheirColours) {
    EXPECT_EQ(Panel->CPUFrequencyLabel()->FontColor().rgba(), 0xFF01FE0Au);
    Measure();
    EXPECT_EQ(Panel->CPULoadingLabel()->Text(), QStringLiteral("37%"));
    EXPECT_EQ(Panel->CPULoadingLabel()->FontColor().rgba(), LoadWhite);
    EXPECT_EQ(Panel->CPUFrequencyLabel()->Text(), QStringLiteral("2.0 ГГц"));
    EXPECT_EQ(Panel->FreeRAMLabel()->Text(), QStringLiteral("1.0 Гб"));
    EXPECT_EQ(Panel->FreeRAMLabel()->FontColor().rgba(), LoadAmber); // by the memory load, 60 %

    // Little free memory together with a low memory load shows that the text and the colour have
    // separate inputs: 512 MB selects the unit, 20 % selects white.
    Machine.Load = 90;
    Machine.FreeMB = 512;
    Machine.MemoryLoad = 20;
    Measure();
    EXPECT_EQ(Panel->CPULoadingLabel()->FontColor().rgba(), LoadRed);
    EXPECT_EQ(Panel->FreeRAMLabel()->Text(), QStringLiteral("512.0 Мб"));
    EXPECT_EQ(Panel->FreeRAMLabel()->FontColor().rgba(), LoadWhite);
}

TEST_F(HardwarePanel, FrequencyFlashesGreenWhenItRisesRedWhenItFallsAndNotWhenEqual) {
    QPropertyAnimation* Colour = Animation("CPUFrequencyColorAnimation");
    QPropertyAnimation* Glow = Animation("CPUFrequencyGlowAnimation");
    ASSERT_TRUE(Colour && Glow);

    Measure(); // from 0 to 2048 MHz: the first measurement always rises
    EXPECT_EQ(Colour->state(), QAbstractAnimation::Running);
    EXPECT_EQ(Glow->state(), QAbstractAnimation::Running);
    EXPECT_EQ(Colour->startValue().value<QColor>().rgba(), 0xFF12FF00u);
    EXPECT_EQ(Colour->endValue().value<QColor>().rgba(), LoadWhite);
    EXPECT_EQ(Colour->duration(), 600);
    EXPECT_EQ(Glow->duration(), 400);
    EXPECT_EQ(Panel->CPUFrequencyLabel()->GlowColor().rgba(), 0xFF12FF00u);

    Machine.MHz = 1024;
    Measure();
    EXPECT_EQ(Colour->startValue().value<QColor>().rgba(), 0xFFFF0000u);
    EXPECT_EQ(Panel->CPUFrequencyLabel()->GlowColor().rgba(), 0xFFFF0000u);
    EXPECT_EQ(Panel->CPUFrequencyLabel()->Text(), QStringLiteral("1.0 ГГц"));

    // The earlier flashes have not run out, since the test processes no events. Stopping them by
    // hand makes the Stopped checks below prove that an equal frequency starts nothing.
    Colour->stop();
    Glow->stop();
    Measure();
    EXPECT_EQ(Colour->state(), QAbstractAnimation::Stopped);
    EXPECT_EQ(Glow->state(), QAbstractAnimation::Stopped);

    // A frequency that cannot be read shows 0.0 and falls.
    Machine.MHz = 0;
    Measure();
    EXPECT_EQ(Panel->CPUFrequencyLabel()->Text(), QStringLiteral("0.0 ГГц"));
    EXPECT_EQ(Colour->startValue().value<QColor>().rgba(), 0xFFFF0000u);
}

// ---- The graph ----------------------------------------------------------------------------------------------------------

TEST(HardwareGraph, OutlineRunsThroughEveryEntryAndClosesAtItsOwnFirstEntry) {
    // After the next addition the history holds 299 entries of 20 and a newest one of 100, so the
    // two ends of the outline have different heights.
    TStackCapacitor<float> History(300, 20);
    History.Add(100);
    const QSizeF Size(370, 105);
    const QPainterPath Path = LoadPath(History, Size);
    // One starting point, 300 entries and three closing points make 304 elements. Element 0 lies
    // just outside the left edge, so entry N is element N + 1. The assertion also guards the
    // element accesses below.
    ASSERT_GE(Path.elementCount(), 304);
    auto Point = [&](int Index) { return QPointF(Path.elementAt(Index)); };
    // 300 entries have 299 gaps between them, so the first lies at x = 0 and the last at exactly
    // 370. Dividing by 300 would leave a gap at the right.
    const double Step = 370.0 / 299;
    EXPECT_EQ(Point(0), QPointF(-1, 105));
    EXPECT_TRUE(Path.elementAt(0).isMoveTo());
    EXPECT_NEAR(Point(1).x(), 0, 1e-9);
    EXPECT_NEAR(Point(1).y(), 105 * 0.8, 1e-4); // 20 %
    EXPECT_NEAR(Point(150).x(), 149 * Step, 1e-3);
    EXPECT_NEAR(Point(300).x(), 370, 1e-3);
    EXPECT_NEAR(Point(300).y(), 0, 1e-9); // the newest, 100 %, at the top right
    EXPECT_NEAR(Point(301).x(), 370, 1e-3);
    EXPECT_NEAR(Point(301).y(), 105, 1e-9);
    EXPECT_EQ(Point(302), QPointF(0, 105));
    EXPECT_NEAR(Point(303).x(), 0, 1e-9);
    EXPECT_NEAR(Point(303).y(), 105 * 0.8, 1e-4);
}

// The panel with 330 ticks of a scripted machine (a processor load in waves over a slowly filling memory), on
// the settings page's colours, at 100 % and 200 %.
TEST(HardwarePanelScreenshot, GraphsWithData) {
    TScriptedMachine Machine{.MHz = 3584, .FreeMB = 13005};
    THardwareMonitorPanel Panel(nullptr, Machine.Sources());
    for (int Tick = 0; Tick < 330; ++Tick) {
        // Counting from zero, remainder 10 is the eleventh tick, so the new values are in place
        // just before the measurement reads them. The 330 ticks give 30 measurements and more than
        // fill the 300 entries.
        if (Tick % 11 == 10) {
            const int Measurement = Tick / 11;
            // The wave and the small step together stay between 5 and 87, inside the range the
            // scripted machine needs.
            Machine.Load = int(40 + 35 * std::sin(Measurement * 0.45) + (Measurement % 3) * 6);
            Machine.MemoryLoad = std::uint32_t(30 + Measurement);
        }
        Panel.HardwareMonitoringTimer();
    }
    const auto Folder = TestPaths::BinaryDir() / "screenshots";
    std::filesystem::create_directories(Folder);
    for (qreal Scale : {1.0, 2.0}) {
        const int Margin = 16;
        // The image is sized in device pixels, the logical size with its margins times the scale.
        // Setting the pixel ratio before rendering lets the margin offset stay in logical units at
        // both scales.
        QImage Picture((QSizeF(Panel.width() + 2 * Margin, Panel.height() + 2 * Margin) * Scale).toSize(),
                       QImage::Format_ARGB32_Premultiplied);
        Picture.setDevicePixelRatio(Scale);
        Picture.fill(QColor(0x1a, 0x20, 0x2c)); // the window's background on the settings page
        // DrawChildren alone leaves out the panel's own window background, so the colour filled in
        // above shows through. The empty region means the whole panel.
        Panel.render(&Picture, QPoint(Margin, Margin), QRegion(), QWidget::DrawChildren);
        const auto Path = Folder / QStringLiteral("hardware-monitor-%1.png").arg(qRound(Scale * 100)).toStdString();
        ASSERT_TRUE(Picture.save(QString::fromStdString(Path.string()))) << Path;
    }
}

} // namespace
