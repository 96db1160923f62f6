// The main window, driven with real key and mouse events on Qt's offscreen
// platform: what each press does to the balances, the summary and the file,
// every error's box, and the keyboard.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "Unit1/Unit1.h"
#include "app/Shell.h"
#include "platform/Application.h"
#include "support/Rows.h"
#include "support/TestSupport.h"

namespace {

using money::Amount;
using money::book;
using testsupport::ReadFile;
using testsupport::ScratchDir;
using testsupport::WriteFile;

struct ShownError {
    std::string caption;
    std::string text;
    bool windowVisible;  // whether the main window was showing then
};

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Outside a test that watches errors, an error fails the test at once: a
// real box would wait for an answer that never comes.
void ForbidErrorBoxes() {
    platform::SetErrorBoxHandler([](const std::string&, const std::string& text) {
        ADD_FAILURE() << "an error box with no one to answer it: " << text;
    });
}

class NoErrorBoxes : public ::testing::Environment {
public:
    void SetUp() override { ForbidErrorBoxes(); }
};
const auto* const kNoErrorBoxes = ::testing::AddGlobalTestEnvironment(new NoErrorBoxes);

class Window : public ::testing::Test {
protected:
    void SetUp() override {
        book = money::Book{};
        errors.clear();
        RecordErrors();
    }

    void TearDown() override {
        platform::Application->DestroyForms();
        Form1 = nullptr;
        ForbidErrorBoxes();
    }

    // Errors go to errors, as a box would show them.
    void RecordErrors() {
        platform::SetErrorBoxHandler([this](const std::string& caption, const std::string& text) {
            errors.push_back({caption, text, Form1 != nullptr && Form1->Visible()});
        });
    }

    // Starts the window as the program does, with this balance file (or
    // none), and waits until it is active. beforeShow runs once the window
    // is built.
    void Start(const char* fileBytes, const std::function<void()>& beforeShow = {}) {
        if (fileBytes != nullptr) WriteFile("tovlek.txt", fileBytes);
        platform::Application->CreateForm(Form1);
        if (beforeShow) beforeShow();
        Form1->Show();
        window = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == "Form1") window = w;
        }
        ASSERT_NE(window, nullptr);
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    }

    QLineEdit* Edit(const char* name) { return window->findChild<QLineEdit*>(name); }
    QPushButton* Button(const char* name) { return window->findChild<QPushButton*>(name); }
    QLabel* Label(const char* name) { return window->findChild<QLabel*>(name); }

    // Clicks into the box, selects what it holds and types text over it.
    void Type(const char* editName, const std::string& text) {
        QLineEdit* edit = Edit(editName);
        QTest::mouseClick(edit, Qt::LeftButton);
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_Delete);
        // Characters beyond ASCII arrive as an input method delivers them: a
        // key event that carries the text.
        for (const QChar c : Q(text)) {
            if (c.unicode() < 0x80) {
                QTest::keyClick(edit, c.toLatin1());
            } else {
                QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
                QApplication::sendEvent(edit, &press);
            }
        }
        ASSERT_EQ(edit->text().toStdString(), text);
    }

    void Press(const char* buttonName) { QTest::mouseClick(Button(buttonName), Qt::LeftButton); }

    // The summary as the label shows it: one line break per separator.
    static std::string Shown(Amount cash, Amount bank, Amount total) {
        return "du har " + std::to_string(cash) + "kr och p\xC3\xA5 banken \n" + std::to_string(bank) +
               "kr i ett sammanlagt v\xC3\xA4rde av \n" + std::to_string(total) + "kr";
    }

    std::string Title() const { return app::ApplicationTitle(platform::ExecutablePath()); }

    ScratchDir dir;
    QWidget* window = nullptr;
    std::vector<ShownError> errors;
};

struct ButtonCase {
    const char* name;
    const char* file;
    const char* edit1;
    const char* edit2;
    const char* button;
    Amount cash, bank;
    const char* saved;
    const char* summary;  // Label1's caption, bytes written out
};

const ButtonCase kButtonCases[] = {
    {"deposit to the bank", "100\r\n250\r\n", "", "250", "Button3", 100, 500, "100\r\n500\r\n",
     "du har 100kr och p\xC3\xA5 banken \n\r500kr i ett sammanlagt v\xC3\xA4rde av \n\r600kr"},
    {"deposit of a negative amount", "100\r\n250\r\n", "-50", "", "Button1", 50, 250, "50\r\n250\r\n",
     "du har 50kr och p\xC3\xA5 banken \n\r250kr i ett sammanlagt v\xC3\xA4rde av \n\r300kr"},
    {"withdrawal of a negative amount", "100\r\n250\r\n", "-50", "", "Button2", 150, 250, "150\r\n250\r\n",
     "du har 150kr och p\xC3\xA5 banken \n\r250kr i ett sammanlagt v\xC3\xA4rde av \n\r400kr"},
    {"withdrawal beyond the balance", "100\r\n250\r\nnotering\r\n", "", "300", "Button4", 100, -50,
     "100\r\n-50\r\nnotering\r\n",
     "du har 100kr och p\xC3\xA5 banken \n\r-50kr i ett sammanlagt v\xC3\xA4rde av \n\r50kr"},
    {"hexadecimal all ones lowers by one", "100\n250", "$FFFFFFFF", "", "Button1", 99, 250, "99\r\n250\r\n",
     "du har 99kr och p\xC3\xA5 banken \n\r250kr i ett sammanlagt v\xC3\xA4rde av \n\r349kr"},
    {"hexadecimal x10", "100\n250", "x10", "", "Button1", 116, 250, "116\r\n250\r\n",
     "du har 116kr och p\xC3\xA5 banken \n\r250kr i ett sammanlagt v\xC3\xA4rde av \n\r366kr"},
    {"wraps around at the top", "2147483647\r\n0\r\n", "1", "", "Button1", INT_MIN, 0,
     "-2147483648\r\n0\r\n",
     "du har -2147483648kr och p\xC3\xA5 banken \n\r0kr i ett sammanlagt v\xC3\xA4rde av \n\r"
     "-2147483648kr"},
    {"wraps around at the bottom", "0\r\n-2147483648\r\n", "", "1", "Button4", 0, INT_MAX,
     "0\r\n2147483647\r\n",
     "du har 0kr och p\xC3\xA5 banken \n\r2147483647kr i ett sammanlagt v\xC3\xA4rde av \n\r"
     "2147483647kr"},
    {"bank buttons read only the bank box", "1\r\n2\r\n", "1000", "7", "Button3", 1, 9, "1\r\n9\r\n",
     "du har 1kr och p\xC3\xA5 banken \n\r9kr i ett sammanlagt v\xC3\xA4rde av \n\r10kr"},
    {"cash buttons read only the cash box", "1\r\n2\r\n", "7", "1000", "Button2", -6, 2, "-6\r\n2\r\n",
     "du har -6kr och p\xC3\xA5 banken \n\r2kr i ett sammanlagt v\xC3\xA4rde av \n\r-4kr"},
};

class EachButton : public Window, public ::testing::WithParamInterface<ButtonCase> {};

TEST_P(EachButton, ChangesItsBalanceAndSaves) {
    const ButtonCase& c = GetParam();
    Start(c.file);
    Type("Edit1", c.edit1);
    Type("Edit2", c.edit2);
    Press(c.button);
    EXPECT_TRUE(errors.empty()) << errors.front().text;
    EXPECT_EQ(book.cash, c.cash);
    EXPECT_EQ(book.bank, c.bank);
    EXPECT_EQ(book.total, money::plusa(c.cash, c.bank));
    EXPECT_EQ(Form1->Label1->Caption(), c.summary);
    // Shown with one line break for each LF CR.
    EXPECT_EQ(Label("Label1")->text(), Q(c.summary).replace("\n\r", "\n"));
    EXPECT_EQ(ReadFile("tovlek.txt"), c.saved);
    // The boxes keep what was typed.
    EXPECT_EQ(Edit("Edit1")->text().toStdString(), c.edit1);
}

INSTANTIATE_TABLE(Window, EachButton, kButtonCases);

TEST_F(Window, PressingTwiceAppliesTheAmountTwice) {
    Start("100\r\n250\r\n");
    Type("Edit1", "40");
    Press("Button2");
    Press("Button2");
    EXPECT_EQ(book.cash, 20);
    EXPECT_EQ(ReadFile("tovlek.txt"), "20\r\n250\r\n");
    EXPECT_EQ(Label("Label1")->text().toStdString(), Shown(20, 250, 270));
}

TEST_F(Window, OpensWithTheDesignedLook) {
    Start("100\r\n250\r\n");
    EXPECT_EQ(window->windowTitle().toStdString(), "Tovlek v2.00");
    EXPECT_EQ(window->frameGeometry().topLeft(), QPoint(486, 134));
    EXPECT_EQ(window->frameGeometry().size(), QSize(243, 243));
    EXPECT_EQ(Label("Label3")->text(), "Tovlek:");
    EXPECT_EQ(Label("Label2")->text(), "Bank:");
    const std::vector<std::pair<const char*, const char*>> captions = {
        {"Button1", "s\xC3\xA4tt in"}, {"Button2", "Ta ut"}, {"Button3", "S\xC3\xA4tt in"}, {"Button4", "ta ut"}};
    for (const auto& [name, caption] : captions) {
        EXPECT_EQ(Button(name)->text().toStdString(), caption) << name;
    }
    EXPECT_EQ(Edit("Edit1")->geometry(), QRect(16, 64, 121, 21));
    EXPECT_EQ(Button("Button4")->geometry(), QRect(72, 176, 41, 25));
    EXPECT_EQ(Label("Label1")->pos(), QPoint(16, 8));
    // The three-line summary ends above the cash caption.
    EXPECT_LE(Label("Label1")->geometry().bottom(), Label("Label3")->y());
    EXPECT_EQ(Edit("Edit1")->text(), "");
    EXPECT_GE(Edit("Edit1")->maxLength(), INT_MAX);
}

TEST_F(Window, SmallWindowScrollsToItsControls) {
    Start("1\r\n2\r\n");
    auto* area = static_cast<QScrollArea*>(window);
    window->resize(90, 90);
    QApplication::processEvents();
    EXPECT_TRUE(area->verticalScrollBar()->isVisible());
    EXPECT_TRUE(area->horizontalScrollBar()->isVisible());
    window->resize(400, 400);
    QApplication::processEvents();
    EXPECT_FALSE(area->verticalScrollBar()->isVisible());
    // Controls stay anchored to the top-left.
    EXPECT_EQ(Button("Button4")->geometry(), QRect(72, 176, 41, 25));
}

struct NotAnAmountCase {
    const char* name;
    const char* text;
};

class TextThatIsNotAnAmount : public Window, public ::testing::WithParamInterface<NotAnAmountCase> {};

TEST_P(TextThatIsNotAnAmount, ChangesNothing) {
    const NotAnAmountCase& c = GetParam();
    Start("100\r\n250\r\n");
    const QString before = Label("Label1")->text();
    Type("Edit1", c.text);
    Press("Button1");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].caption, Title());
    EXPECT_EQ(errors[0].text, std::string("'") + c.text + "' is not a valid integer value.");
    EXPECT_EQ(book.cash, 100);
    EXPECT_EQ(Label("Label1")->text(), before);
    EXPECT_EQ(ReadFile("tovlek.txt"), "100\r\n250\r\n");
    // The same press with the same text gives the same box again.
    Press("Button1");
    EXPECT_EQ(errors.size(), 2u);
}

const NotAnAmountCase kNotAnAmountCases[] = {
    {"letter after digits", "12a"},
    {"empty", ""},
    {"spaces around", " 42 "},
    {"decimal comma", "1,5"},
    {"markup", "<b>1</b>"},
    {"chinese", "\xE5\xAE\x89"},
    {"arabic", "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85"},
};

INSTANTIATE_TABLE(Window, TextThatIsNotAnAmount, kNotAnAmountCases);

TEST_F(Window, MissingFileIsReportedBeforeTheWindowAndNeverCreated) {
    Start(nullptr);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].text, "Cannot open file tovlek.txt.");
    EXPECT_EQ(errors[0].caption, Title());
    EXPECT_FALSE(errors[0].windowVisible);
    EXPECT_EQ(Label("Label1")->text(), "tovlek");

    Type("Edit2", "5");
    Press("Button3");
    EXPECT_EQ(Label("Label1")->text().toStdString(), Shown(0, 5, 5));
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[1].text, "List index out of bounds (0)");
    EXPECT_TRUE(dir.Entries().empty());
}

TEST_F(Window, UnreadableLine2KeepsTheDesignTextUntilAPress) {
    Start("100\r\noops\r\n");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].text, "'oops' is not a valid integer value.");
    EXPECT_EQ(Label("Label1")->text(), "tovlek");
    EXPECT_EQ(book.cash, 100);

    Type("Edit1", "1");
    Press("Button1");
    // total follows both balances even though the load never set it.
    EXPECT_EQ(Label("Label1")->text().toStdString(), Shown(101, 0, 101));
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[1].text.find("Rad 2 i tovlek.txt"), std::string::npos) << errors[1].text;
    EXPECT_EQ(ReadFile("tovlek.txt"), "100\r\noops\r\n");
}

TEST_F(Window, FailedSaveKeepsTheNewBalancesOnScreen) {
    Start("100\r\n250\r\n");
    // A file that no one may write.
    ASSERT_EQ(::chmod("tovlek.txt", 0444), 0);
    Type("Edit1", "5");
    Press("Button1");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].text, "Cannot create file tovlek.txt.");
    EXPECT_EQ(book.cash, 105);
    EXPECT_EQ(Label("Label1")->text().toStdString(), Shown(105, 250, 355));
    EXPECT_EQ(ReadFile("tovlek.txt"), "100\r\n250\r\n");
    ASSERT_EQ(::chmod("tovlek.txt", 0644), 0);

    // The next save that succeeds writes both balances as they are then.
    Type("Edit2", "1");
    Press("Button3");
    EXPECT_EQ(ReadFile("tovlek.txt"), "105\r\n251\r\n");
}

TEST_F(Window, SaveRefusedWhileAnotherHoldsTheFileChangesNothingOnScreen) {
    Start("100\r\n250\r\n");
    // Another instance in the middle of loading the file.
    const int other = ::open("tovlek.txt", O_RDONLY);
    ASSERT_EQ(::flock(other, LOCK_SH), 0);
    Type("Edit1", "5");
    Press("Button1");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].text, "Cannot create file tovlek.txt.");
    EXPECT_EQ(book.cash, 100);
    EXPECT_EQ(Label("Label1")->text().toStdString(), Shown(100, 250, 350));
    EXPECT_EQ(ReadFile("tovlek.txt"), "100\r\n250\r\n");
    ::close(other);

    // The refused press is not in the file later either.
    Type("Edit2", "1");
    Press("Button3");
    EXPECT_EQ(ReadFile("tovlek.txt"), "100\r\n251\r\n");
    EXPECT_EQ(Label("Label1")->text().toStdString(), Shown(100, 251, 351));
}

TEST_F(Window, KeyboardFollowsTheTabOrder) {
    Start("1\r\n2\r\n");
    EXPECT_EQ(QApplication::focusWidget(), Edit("Edit1"));
    const char* order[] = {"Edit2", "Button1", "Button2", "Button3", "Button4", "Edit1"};
    for (const char* name : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget()->objectName().toStdString(), name);
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), Button("Button4"));
}

// Tab, Shift+Tab and a click in an edit box select as Qt's own edit box
// does. What the program adds is the first focus when the window opens,
// which Qt's box leaves unselected: it selects the box's whole text too.
TEST_F(Window, FirstFocusSelectsTheWholeText) {
    WriteFile("tovlek.txt", "1\r\n2\r\n");
    platform::Application->CreateForm(Form1);
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == "Form1") window = w;
    }
    ASSERT_NE(window, nullptr);
    Edit("Edit1")->setText("123");
    Form1->Show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    ASSERT_EQ(QApplication::focusWidget(), Edit("Edit1"));
    EXPECT_EQ(Edit("Edit1")->selectedText(), "123");
    QTest::keyClicks(Edit("Edit1"), "9");
    EXPECT_EQ(Edit("Edit1")->text(), "9");
}

TEST_F(Window, EnterAndSpacePressAFocusedButtonOnly) {
    Start("1\r\n2\r\n");
    Type("Edit1", "5");
    QTest::keyClick(Edit("Edit1"), Qt::Key_Return);
    QTest::keyClick(Edit("Edit1"), Qt::Key_Enter);
    QTest::keyClick(Edit("Edit1"), Qt::Key_Escape);
    EXPECT_EQ(book.cash, 1);

    Button("Button1")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(Button("Button1"), Qt::Key_Return);
    EXPECT_EQ(book.cash, 6);
    QTest::keyClick(Button("Button1"), Qt::Key_Space);
    EXPECT_EQ(book.cash, 11);
    QTest::keyClick(Button("Button1"), Qt::Key_Escape);
    EXPECT_EQ(book.cash, 11);
    EXPECT_EQ(ReadFile("tovlek.txt"), "11\r\n2\r\n");
    EXPECT_TRUE(errors.empty());
}

// A key held down on a button presses it once, however often the keyboard
// repeats it. X delivers the repeats either as further presses alone
// (detectable auto-repeat) or as release and press pairs; Qt marks all of
// them as auto-repeat.
struct HeldKeyCase {
    const char* name;
    Qt::Key key;
    const char* text;
    bool releasePairs;  // each repeat a release and a press
};

class HeldKey : public Window, public ::testing::WithParamInterface<HeldKeyCase> {};

TEST_P(HeldKey, PressesTheButtonOnce) {
    const HeldKeyCase& c = GetParam();
    Start("1\r\n2\r\n");
    Type("Edit1", "5");
    QPushButton* button = Button("Button1");
    button->setFocus(Qt::TabFocusReason);
    auto send = [&](QEvent::Type type, bool repeat) {
        QKeyEvent event(type, c.key, Qt::NoModifier, QString::fromLatin1(c.text), repeat);
        QApplication::sendEvent(button, &event);
    };
    send(QEvent::KeyPress, false);
    for (int i = 0; i < 20; ++i) {
        if (c.releasePairs) send(QEvent::KeyRelease, true);
        send(QEvent::KeyPress, true);
    }
    send(QEvent::KeyRelease, false);
    QApplication::processEvents();

    EXPECT_TRUE(errors.empty()) << errors.front().text;
    EXPECT_EQ(Form1->Label1->Caption(),
              "du har 6kr och p\xC3\xA5 banken \n\r2kr i ett sammanlagt v\xC3\xA4rde av \n\r8kr");
    EXPECT_EQ(ReadFile("tovlek.txt"), "6\r\n2\r\n");

    // The next press of the key is a press again.
    send(QEvent::KeyPress, false);
    send(QEvent::KeyRelease, false);
    EXPECT_EQ(ReadFile("tovlek.txt"), "11\r\n2\r\n");
}

const HeldKeyCase kHeldKeyCases[] = {
    {"Return", Qt::Key_Return, "\r", false},
    {"ReturnReleasePairs", Qt::Key_Return, "\r", true},
    {"Enter", Qt::Key_Enter, "\r", false},
    {"EnterReleasePairs", Qt::Key_Enter, "\r", true},
    {"Space", Qt::Key_Space, " ", false},
    {"SpaceReleasePairs", Qt::Key_Space, " ", true},
};

INSTANTIATE_TABLE(EnterAndSpace, HeldKey, kHeldKeyCases);

TEST_F(Window, ScreenReadersHearTheCaptions) {
    Start("100\r\n250\r\n");
    auto name = [](QWidget* widget) {
        return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name).toStdString();
    };
    EXPECT_EQ(name(Edit("Edit1")), "Tovlek:");
    EXPECT_EQ(name(Edit("Edit2")), "Bank:");
    EXPECT_EQ(name(Button("Button3")), "S\xC3\xA4tt in");
    EXPECT_EQ(name(Label("Label1")), Shown(100, 250, 350));
}

// What the window tells screen readers: each announcement's label texts,
// as the form hands them to the window system. Qt's offscreen platform has
// no accessibility of its own, so no accessibility event is raised there:
// the form's announcements are watched where they leave the form.
class Announcements : public Window {
protected:
    void SetUp() override {
        Window::SetUp();
        platform::SetAnnouncementWatcher([this](const std::vector<std::string>& texts) { said.push_back(texts); });
    }

    void TearDown() override {
        platform::SetAnnouncementWatcher({});
        Window::TearDown();
    }

    // Waits for the first announcement, then lets the events at hand run,
    // so that a second one at the same time would be seen too.
    void WaitForAnnouncement() {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !said.empty(); }, 5000)) << "nothing was announced";
        QApplication::processEvents();
    }

    // The summary as the program writes it, its lines separated by LF CR.
    static std::string Summary(Amount cash, Amount bank, Amount total) {
        std::string text;
        for (const char c : Shown(cash, bank, total)) text += c == '\n' ? std::string("\n\r") : std::string(1, c);
        return text;
    }

    using Said = std::vector<std::vector<std::string>>;
    Said said;
};

// The captions and the design text the window is built with are not
// announced; the summary that the creation handler sets is, once, when the
// window is first active.
TEST_F(Announcements, AtStartOnlyTheSummaryOnce) {
    Start("100\r\n250\r\n");
    WaitForAnnouncement();
    EXPECT_EQ(said, Said{{Summary(100, 250, 350)}});
}

// A label changed again before the window is first active is announced
// once, with its last text.
TEST_F(Announcements, ALabelChangedTwiceBeforeTheFirstActivationOnce) {
    Start("100\r\n250\r\n", [] { Form1->Label1->SetCaption("ny text"); });
    WaitForAnnouncement();
    EXPECT_EQ(said, Said{{"ny text"}});
}

TEST_F(Announcements, EachPressOnce) {
    Start("100\r\n250\r\n");
    WaitForAnnouncement();
    said.clear();
    Type("Edit2", "5");
    Press("Button3");
    WaitForAnnouncement();
    EXPECT_EQ(said, Said{{Summary(100, 255, 355)}});
}

// The summary label takes the width of its widest line and the height of
// its three lines, in its own font, whichever line is the widest.
struct SummaryCase {
    const char* name;
    const char* file;
    int widest;  // 0-based
};

class SummaryLabel : public Window, public ::testing::WithParamInterface<SummaryCase> {};

TEST_P(SummaryLabel, FitsItsWidestLineAndThreeLines) {
    const SummaryCase& c = GetParam();
    Start(c.file);
    QLabel* label = Label("Label1");
    const QStringList lines = label->text().split('\n');
    ASSERT_EQ(lines.size(), 3);
    const QFontMetrics metrics(label->font());
    int widest = 0;
    for (int i = 0; i < lines.size(); ++i) {
        if (metrics.horizontalAdvance(lines[i]) > metrics.horizontalAdvance(lines[widest])) widest = i;
    }
    EXPECT_EQ(widest, c.widest);
    EXPECT_EQ(label->width(), metrics.horizontalAdvance(lines[widest]));
    EXPECT_EQ(label->height(), 3 * metrics.lineSpacing());
    EXPECT_EQ(label->pos(), QPoint(16, 8));
}

const SummaryCase kSummaryCases[] = {
    {"the cash line is the widest", "-2147483648\r\n0\r\n", 0},
    {"the bank line is the widest", "0\r\n-2147483648\r\n", 1},
    {"short balances", "1\r\n2\r\n", 1},
};

INSTANTIATE_TABLE(Window, SummaryLabel, kSummaryCases);

// What a widget's size was each time it was painted.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(QWidget* widget) { widget->installEventFilter(this); }
    std::vector<QSize> sizes;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) sizes.push_back(static_cast<QWidget*>(watched)->size());
        return false;
    }
};

TEST_F(Window, SummaryIsFittedToAPressesTextBeforeItIsPaintedWithIt) {
    Start("1\r\n2\r\n");
    QLabel* label = Label("Label1");
    Type("Edit1", "2000000000");
    QApplication::processEvents();
    PaintWatch watch(label);
    Press("Button1");
    ASSERT_EQ(label->text().toStdString(), Shown(2000000001, 2, 2000000003));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !watch.sizes.empty(); }));
    const QFontMetrics metrics(label->font());
    int widest = 0;
    for (const QString& line : label->text().split('\n')) widest = std::max(widest, metrics.horizontalAdvance(line));
    EXPECT_EQ(watch.sizes.front(), QSize(widest, 3 * metrics.lineSpacing()));
    EXPECT_EQ(label->size(), QSize(widest, 3 * metrics.lineSpacing()));
}

// Each press's summary is fitted, not only the first's. A click from QTest
// is handled at once, without a turn of the event loop, so a fit that waits
// for the loop's next turn must be let run after each press: two presses in
// a row would be fitted once, to the last text, even by a fit that ran only
// once.
TEST_F(Window, SummaryIsFittedAgainAtEveryPress) {
    Start("1\r\n2\r\n");
    QLabel* label = Label("Label1");
    const QFontMetrics metrics(label->font());
    const auto fitting = [&] {
        int widest = 0;
        for (const QString& line : label->text().split('\n')) widest = std::max(widest, metrics.horizontalAdvance(line));
        return QSize(widest, 3 * metrics.lineSpacing());
    };
    // Each deposit gives the bank, whose line is the widest, one more digit.
    for (const char* amount : {"10", "100", "1000"}) {
        const QSize before = label->size();
        Type("Edit2", amount);
        Press("Button3");
        ASSERT_NE(fitting(), before) << "the text after " << amount << " is no wider";
        EXPECT_TRUE(QTest::qWaitFor([&] { return label->size() == fitting(); }, 2000))
            << "after " << amount << " the label is " << label->width() << "x" << label->height()
            << " for a text of " << fitting().width() << "x" << fitting().height();
    }
}

// Qt's own texts, such as an edit box's context menu, are in the user's
// language, which Qt reads from LANG at start; the locale need not be
// installed. The test runs this program again in each language, where this
// same test lists the menu's texts.
struct LanguageCase {
    const char* name;
    const char* lang;
    std::string texts;
};

const std::string kEnglishTexts = "Undo\nRedo\nCut\nCopy\nPaste\nDelete\nSelect All\n";

class QtTexts : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(QtTexts, FollowTheUsersLanguage) {
    if (const char* out = std::getenv("TOVLEK_MENU_TEXTS")) {
        QLineEdit edit;
        const std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
        std::string texts;
        for (const QAction* action : menu->actions()) {
            if (action->isSeparator()) continue;
            // Without the accelerator mark and the shortcut after the tab.
            texts += action->text().section('\t', 0, 0).remove('&').toStdString() + "\n";
        }
        WriteFile(out, texts);
        return;
    }
    const LanguageCase& c = GetParam();
    const ::testing::TestInfo* self_test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter =
        std::string("--gtest_filter=") + self_test->test_suite_name() + "." + self_test->name();
    ScratchDir dir;
    const std::string self = platform::ExecutablePath();
    const std::string out = dir.path() + "/menu.txt";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"}) ::unsetenv(name);
        ::setenv("LANG", c.lang, 1);
        ::setenv("TOVLEK_MENU_TEXTS", out.c_str(), 1);
        ::execl(self.c_str(), self.c_str(), filter.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(ReadFile(out), c.texts);
}

const LanguageCase kLanguageCases[] = {
    {"swedish", "sv_SE.UTF-8",
     "\xC3\x85ngra\nG\xC3\xB6r om\nKlipp ut\nKopiera\nKlistra in\nTa bort\nMarkera alla\n"},
    {"c", "C", kEnglishTexts},
    {"british english", "en_GB.UTF-8", kEnglishTexts},
};

INSTANTIATE_TABLE(Languages, QtTexts, kLanguageCases);

// The real error box, answered as a user would.
class ErrorBox : public Window {
protected:
    // Runs press with the real error box, while a timer inspects the box that
    // opens and presses OK. Every further box fails the test and is closed,
    // so that no box waits for an answer; afterwards errors are recorded
    // again, however the press ended.
    template <class Inspect>
    void PressAndAnswer(const char* button, Inspect inspect) {
        Answer([&] { Press(button); }, inspect);
    }

    // Answers the one real box that cause brings up, once inspected.
    template <class Cause, class Inspect>
    void Answer(Cause cause, Inspect inspect) {
        struct RealBox {
            ErrorBox& test;
            explicit RealBox(ErrorBox& t) : test(t) { platform::SetErrorBoxHandler({}); }
            ~RealBox() { test.RecordErrors(); }
        } realBox(*this);
        int boxes = 0;
        bool answered = false;
        QTimer answer;
        answer.setInterval(50);
        QObject::connect(&answer, &QTimer::timeout, [&] {
            QWidget* box = QApplication::activeModalWidget();
            if (box == nullptr) return;
            if (++boxes == 1) {
                inspect(box);
                if (auto* buttons = box->findChild<QDialogButtonBox*>()) {
                    QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
                    answered = true;
                }
            } else {
                ADD_FAILURE() << "another box: " << box->windowTitle().toStdString();
            }
            // Never leave a box open, whatever the inspection found.
            if (box->isVisible()) box->close();
        });
        answer.start();
        cause();
        answer.stop();
        EXPECT_EQ(boxes, 1);
        EXPECT_TRUE(answered);
    }
};

TEST_F(ErrorBox, ShowsMarkupAsPlainTextAndReturnsToTheWindow) {
    Start("1\r\n2\r\n");
    Type("Edit1", "<b>1</b><img src=x>");
    PressAndAnswer("Button1", [&](QWidget* box) {
        EXPECT_EQ(box->windowTitle().toStdString(), Title());
        auto* text = box->findChild<QLabel*>("ErrorText");
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->textFormat(), Qt::PlainText);
        EXPECT_EQ(text->text(), "'<b>1</b><img src=x>' is not a valid integer value.");
        // The main window takes no input meanwhile.
        EXPECT_TRUE(QApplication::activeModalWidget() != window);
        EXPECT_EQ(QApplication::activeModalWidget(), box);
        EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
    });
    QTest::qWait(50);
    EXPECT_EQ(QApplication::activeWindow(), window);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // And it works again.
    Type("Edit1", "2");
    Press("Button1");
    EXPECT_TRUE(errors.empty()) << errors.front().text;
    EXPECT_EQ(book.cash, 3);
}

// The system's box shows the lines of the error box's rule, LF CR two
// breaks, as the long box does.
TEST_F(ErrorBox, ShowsTheLinesOfTheErrorBoxRule) {
    Start("1\r\n2\r\n");
    Answer([] { platform::ShowErrorBox("T", "a\n\rb\r\nc\rd\ne"); }, [&](QWidget* box) {
        auto* text = box->findChild<QLabel*>("ErrorText");
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->text().toStdString(), "a\n\nb\nc\nd\ne");
    });
}

TEST_F(ErrorBox, AMegabyteOfTextStillFitsTheScreen) {
    Start("1\r\n2\r\n");
    const QString huge(1 << 20, QChar('7'));
    QTest::mouseClick(Edit("Edit1"), Qt::LeftButton);
    QApplication::clipboard()->setText(huge);
    QTest::keyClick(Edit("Edit1"), Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(Edit("Edit1")->text().size(), huge.size());
    PressAndAnswer("Button1", [&](QWidget* box) {
        const QRect screen = box->screen()->availableGeometry();
        EXPECT_TRUE(screen.contains(box->frameGeometry())) << box->width() << "x" << box->height();
        auto* text = box->findChild<QPlainTextEdit*>("ErrorText");
        ASSERT_NE(text, nullptr);
        // All of it, in lines of a readable length.
        EXPECT_EQ(text->toPlainText().remove('\n'), "'" + huge + "' is not a valid integer value.");
        auto* ok = box->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
        EXPECT_TRUE(ok->isVisible());
        EXPECT_TRUE(screen.contains(QRect(ok->mapToGlobal(QPoint(0, 0)), ok->size())));
    });
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// A form whose design names what its class does not have.
class BrokenForm : public platform::TForm {
public:
    explicit BrokenForm(const platform::FormDesign& design) : TForm(design, Published()) {}
    platform::TButton* Button1 = nullptr;
    void Button1Click(platform::TObject*) {}

    static const platform::TClassInfo& Published() {
        static const platform::TClassInfo info = {
            .fields = {platform::Field("Button1", &BrokenForm::Button1)},
            .methods = {platform::Method("Button1Click", &BrokenForm::Button1Click)},
        };
        return info;
    }
};

// A small form's design with one control, or none.
platform::FormDesign OneControlForm(const char* onCreate, std::vector<platform::ControlDesign> controls) {
    return {.name = "F",
            .caption = "F",
            .left = 0,
            .top = 0,
            .width = 100,
            .height = 100,
            .font = {.name = "x", .height = 11},
            .pixelsPerInch = 96,
            .onCreate = onCreate,
            .controls = std::move(controls)};
}

platform::ControlDesign Button1(platform::ControlKind kind, const char* onClick) {
    return {.kind = kind,
            .name = "Button1",
            .left = 0,
            .top = 0,
            .width = 10,
            .height = 10,
            .text = "b",
            .tabOrder = kind == platform::ControlKind::Button ? 0 : -1,
            .onClick = onClick};
}

struct BrokenDesignCase {
    const char* name;
    platform::FormDesign design;
};

class NamesThatMatchNothing : public ::testing::TestWithParam<BrokenDesignCase> {};

TEST_P(NamesThatMatchNothing, AreErrors) {
    BrokenForm form(GetParam().design);
    EXPECT_THROW(form.Construct(), platform::Exception);
}

const BrokenDesignCase kBrokenDesignCases[] = {
    {"unknown click handler",
     OneControlForm(nullptr, {Button1(platform::ControlKind::Button, "Button1Klick")})},
    {"unknown creation handler",
     OneControlForm("FormCreate", {Button1(platform::ControlKind::Button, "Button1Click")})},
    {"field without its control", OneControlForm(nullptr, {})},
    {"field bound to another kind of control",
     OneControlForm(nullptr, {Button1(platform::ControlKind::Label, nullptr)})},
};

INSTANTIATE_TABLE(Design, NamesThatMatchNothing, kBrokenDesignCases);

TEST(Design, NamesThatMatchAreBound) {
    // A form refers to its design for as long as it lives.
    const platform::FormDesign matching =
        OneControlForm(nullptr, {Button1(platform::ControlKind::Button, "Button1Click")});
    BrokenForm good(matching);
    EXPECT_NO_THROW(good.Construct());
    EXPECT_NE(good.Button1, nullptr);
}

}  // namespace
