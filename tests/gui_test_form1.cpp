// The main window built offscreen: controls, creation rules, log and status bar, messages,
// pickers, login rows, default names and the operation frame seen from the window.
#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QScrollBar>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "app/errors.h"
#include "app/file_names.h"
#include "app/gui_form1.h"
#include "app/operation_frame.h"
#include "app/window_rules.h"
#include "firebird/conntest.h"
#include "support/test_env.h"

using namespace torvan;
namespace fs = std::filesystem;

namespace {

// One recorded message: which presenter call was made and the text it received after the window's
// own processing.
struct Shown {
    // "inf+icon" is stored when Information is called with withIcon true, "inf" when it is false.
    std::string Kind; // "inf", "inf+icon", "warn", "conf", "error"
    std::string Text;
};

// Stands in for the real message boxes so tests can read every message without a modal dialog; it
// appends to a vector the fixture owns.
class RecordingPresenter : public MessagePresenter {
public:
    // Holds a reference, so the vector must outlive the presenter; in the fixture, shown is
    // declared before form and is therefore destroyed after it.
    explicit RecordingPresenter(std::vector<Shown> &log) : log_(log) {}
    void Information(QWidget *, const QString &text, bool withIcon) override {
        log_.push_back({withIcon ? "inf+icon" : "inf", text.toStdString()});
    }
    void Warning(QWidget *, const QString &text) override { log_.push_back({"warn", text.toStdString()}); }
    // Always answers 2, the value QtMessagePresenter returns for Cancel, Escape or close, so every
    // confirmation in these tests is declined.
    int Confirmation(QWidget *, const QString &text) override {
        log_.push_back({"conf", text.toStdString()});
        return 2;
    }
    void Error(QWidget *, const QString &text) override { log_.push_back({"error", text.toStdString()}); }

private:
    std::vector<Shown> &log_;
};

// A window whose executable lives in a private directory, with its messages recorded.
class Form1Test : public ::testing::Test {
protected:
    // The window derives Path and TempPath from the program path it is given, so bin must exist
    // first; the recording presenter is installed right after construction.
    void SetUp() override {
        fs::create_directories(dir.path() / "bin");
        form = std::make_unique<TForm1>((dir.path() / "bin" / "torvan").string());
        form->Presenter = std::make_unique<RecordingPresenter>(shown);
    }
    // Focus and scroll-bar checks need a shown, active window; processEvents lets the show and
    // activation take effect before the test reads them.
    void ShowAndActivate() {
        form->show();
        form->activateWindow();
        QApplication::setActiveWindow(form.get());
        QApplication::processEvents();
    }
    // The six status-bar panel texts in order, indices 0 to 5.
    std::vector<std::string> Panels() const {
        std::vector<std::string> p;
        for (int i = 0; i < 6; ++i)
            p.push_back(form->StatusText(i));
        return p;
    }
    // After any SetSB call, the five labelled panels read as their prefix plus a trailing space;
    // panel 5 is not checked here.
    void ExpectPanelPrefixesOnly() const {
        EXPECT_EQ(form->StatusText(0), "Start: ");
        EXPECT_EQ(form->StatusText(1), "Duration: ");
        EXPECT_EQ(form->StatusText(2), "Server: ");
        EXPECT_EQ(form->StatusText(3), "Implementation: ");
        EXPECT_EQ(form->StatusText(4), "Version: ");
    }

    test::TempDir dir;
    std::vector<Shown> shown;
    std::unique_ptr<TForm1> form;
};

// Item texts in display order, so QStringList equality also checks the order.
QStringList Items(const QComboBox *c) {
    QStringList out;
    for (int i = 0; i < c->count(); ++i)
        out << c->itemText(i);
    return out;
}

QStringList Items(const QListWidget *l) {
    QStringList out;
    for (int i = 0; i < l->count(); ++i)
        out << l->item(i)->text();
    return out;
}

// Only the ticked items' texts, in list order; an empty list means nothing is ticked.
QStringList Checked(const QListWidget *l) {
    QStringList out;
    for (int i = 0; i < l->count(); ++i)
        if (l->item(i)->checkState() == Qt::Checked)
            out << l->item(i)->text();
    return out;
}

} // namespace

TEST_F(Form1Test, ControlsCarryTheirNamesTextsAndDesignState) {
    // Push buttons: name, text, bold.
    const struct {
        QPushButton *button;
        const char *name, *text;
        bool bold;
    } buttons[] = {
        {form->Button1, "Button1", "Pack", true},      {form->Button2, "Button2", "Backup", true},
        {form->Button3, "Button3", "Restore", true},   {form->Button4, "Button4", "DownGrade", true},
        {form->Button20, "Button20", "Migrate", true}, {form->Button14, "Button14", "Test", false},
        {form->Button18, "Button18", "Test", false},   {form->Button19, "Button19", "Test", false},
        {form->Button5, "Button5", "ODS", false},      {form->Button6, "Button6", "ODS", false},
        {form->Button7, "Button7", "ODS", false},      {form->Button8, "Button8", "ODS", false},
        {form->Button9, "Button9", "ODS", false},      {form->Button12, "Button12", "ODS", false},
        {form->Button13, "Button13", "ODS", false},
    };
    // SCOPED_TRACE names the failing button in any message; findChild returning this very pointer
    // means the first child with that object name is this button.
    for (const auto &b : buttons) {
        SCOPED_TRACE(b.name);
        ASSERT_NE(b.button, nullptr);
        EXPECT_EQ(b.button->objectName(), b.name);
        EXPECT_EQ(b.button->text(), b.text);
        EXPECT_EQ(b.button->font().bold(), b.bold);
        EXPECT_EQ(form->findChild<QPushButton *>(b.name), b.button);
    }

    // Fields: names, masking, and every buttoned edit a real line edit.
    for (const char *name :
         {"Edit1", "Edit2", "Edit3", "Edit10", "Edit11", "Edit13", "Edit14", "ButtonedEdit1", "ButtonedEdit2",
          "ButtonedEdit3", "ButtonedEdit4", "ButtonedEdit5", "ButtonedEdit6", "ButtonedEdit7",
          "ButtonedEdit13", "ButtonedEdit15", "ButtonedEdit21"}) {
        // findChild<QLineEdit *> gives null unless the widget is a QLineEdit or derives from one,
        // so every buttoned edit must be one.
        auto *edit = form->findChild<QLineEdit *>(name);
        ASSERT_NE(edit, nullptr) << name;
        // Exactly Edit2, Edit11 and Edit14 must be password fields; every other field echoes
        // normally.
        const bool masked =
            std::string(name) == "Edit2" || std::string(name) == "Edit11" || std::string(name) == "Edit14";
        EXPECT_EQ(edit->echoMode(), masked ? QLineEdit::Password : QLineEdit::Normal) << name;
        EXPECT_TRUE(edit->text().isEmpty()) << name;
    }

    // Fixed lists and check lists with their items and design defaults.
    const struct {
        QComboBox *combo;
        QStringList items;
        QString current;
    } combos[] = {
        {form->ComboBox4,
         {"delete after Restore", "rewrite by new database", "rename (create backup .bak)"},
         "delete after Restore"},
        {form->ComboBox1, {"1024", "2048", "4096", "8192", "16384"}, "8192"},
        {form->ComboBox3, {"10.1", "11.0", "11.1", "11.2", "12.0"}, "11.1"},
        {form->ComboBox2, {"<same as source>", "1024", "2048", "4096", "8192", "16384"}, "<same as source>"},
    };
    // None is editable, so the current text must be one of the listed items.
    for (const auto &c : combos) {
        SCOPED_TRACE(c.combo->objectName().toStdString());
        EXPECT_FALSE(c.combo->isEditable());
        EXPECT_EQ(Items(c.combo), c.items);
        EXPECT_EQ(c.combo->currentText(), c.current);
    }
    const struct {
        QListWidget *list;
        QStringList items, checked;
    } lists[] = {
        {form->CheckListBox3, {"UseAllSpace", "FixFSSMetadata"}, {}},
        {form->CheckListBox1,
         {"IgnoreChecksums", "IgnoreLimbo", "MetadataOnly", "NoGarbageCollection", "OldMetadataDesc",
          "NonTransportable", "ConvertExtTables"},
         {}},
        {form->CheckListBox2,
         {"DeactivateIndexes", "NoShadow", "NoValidityCheck", "OneRelationAtATime", "Replace", "CreateNewDB",
          "UseAllSpace", "ValidationCheck", "FixFSSMetadata"},
         {"Replace", "CreateNewDB"}},
    };
    // Every item must be user-checkable; only CheckListBox2 starts with anything ticked, namely
    // Replace and CreateNewDB.
    for (const auto &l : lists) {
        SCOPED_TRACE(l.list->objectName().toStdString());
        EXPECT_EQ(Items(l.list), l.items);
        EXPECT_EQ(Checked(l.list), l.checked);
        for (int i = 0; i < l.list->count(); ++i)
            EXPECT_TRUE(l.list->item(i)->flags() & Qt::ItemIsUserCheckable);
    }

    // Check boxes and radio buttons.
    EXPECT_EQ(form->CheckBox1->text(), "Save login parameters");
    EXPECT_EQ(form->CheckBox2->text(), "LocalHost");
    EXPECT_EQ(form->CheckBox3->text(), "LocalHost");
    EXPECT_EQ(form->CheckBox4->text(), "SQL backup");
    EXPECT_EQ(form->CheckBox5->text(), "SQL backup");
    EXPECT_EQ(form->RadioButton1->text(), "Backup");
    EXPECT_EQ(form->RadioButton2->text(), "SQL");
    EXPECT_TRUE(form->RadioButton1->isChecked());
    EXPECT_FALSE(form->RadioButton2->isChecked());

    // Pages, tabs, titles.
    EXPECT_EQ(form->JvPageList1->count(), 2);
    EXPECT_EQ(form->JvPageList1->widget(0), form->JvPagePack);
    EXPECT_EQ(form->JvPageList1->widget(1), form->JvPageMigrate);
    EXPECT_EQ(form->JvPageList1->currentIndex(), 0);
    const QStringList tabs{"QuickPack", "Backup", "Restore", "DownGrade Pre-ODS"};
    const QWidget *sheets[] = {form->TabSheet3, form->TabSheet4, form->TabSheet5, form->TabSheet6};
    ASSERT_EQ(form->JvPageControl1->count(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(form->JvPageControl1->tabText(i), tabs[i]);
        EXPECT_EQ(form->JvPageControl1->widget(i), sheets[i]);
    }
    EXPECT_EQ(form->PackTitle->text(), "Pack (1 FBInstance) ");
    EXPECT_EQ(form->MigrateTitle->text(), "Migrate (2 FBInstances)");

    // Every label text, double colons and misspellings included.
    QStringList labels;
    // findChildren searches at any depth, so labels on hidden pages and tabs count too.
    for (const QLabel *l : form->findChildren<QLabel *>())
        labels << l->text();
    for (const char *text :
         {"Server:", "DB UserName:", "DB Password:", "DatabaseName:", "OriginaDatabase:", "Restore options:",
          "BackupFile:", "Options:", "BackupFile::", "PageSize:", "Source DatabaseName::",
          "Target DatabaseName:", "Target ODS:", "Target PageSize:", "Migrate by:", "Source", "Target",
          "DatabaseName::", "LocalDirectory\nFirebirdBin:"})
        EXPECT_TRUE(labels.contains(text)) << text;
    // contains only proves presence; these counts pin the repeats: "Server:" three times and
    // "DatabaseName::" twice.
    EXPECT_EQ(labels.count("Server:"), 3);
    EXPECT_EQ(labels.count("DatabaseName::"), 2);
    EXPECT_EQ(form->StaticText1->text(),
              "Firebird 1.0 (ODS 10.0), Firebird 1.5 (ODS 10.1)\n"
              "Firebird 2.0 (ODS 11.0), Firebird 2.1 (ODS 11.1), Firebird 2.5 (ODS 11.2)\n"
              "Firebird 3.0 (ODS 12.0), Firebird 3.0.4 POSIX Platform (ODS 12.2)");

    // Menu.
    EXPECT_EQ(form->MIPack->text(), "Pack");
    EXPECT_EQ(form->MIMigrateMigrate->text(), "Migrate");
    EXPECT_EQ(form->MIHelp->title(), "Help");
    QStringList help;
    for (const QAction *a : form->MIHelp->actions())
        help << a->text();
    EXPECT_EQ(help, QStringList({"ReadMe...", "Web Veltrasol, v.o.s. ...", "Web Firebird...", "About..."}));

    // Log pane and status bar before any update.
    EXPECT_TRUE(form->Memo1->isReadOnly());
    EXPECT_EQ(form->Memo1->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_TRUE(QFontInfo(form->Memo1->font()).fixedPitch());
    // Before any setter runs, the panels hold their design texts without a trailing space,
    // including "Setrver:"; the setters later replace them with the spaced prefixes.
    EXPECT_EQ(Panels(), std::vector<std::string>(
                            {"Start:", "Duration:", "Setrver:", "Implementation:", "Version:", ""}));
    // Widths are compared with a tolerance of 2 pixels to allow for layout rounding.
    const int widths[] = {200, 200, 200, 250, 250, 50};
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(form->StatusPanels[i]->width(), widths[i], 2) << i;
}

TEST_F(Form1Test, CreationSetsPathsCaptionAndFormatSettings) {
    // Path keeps a trailing "/", and TempPath is Path plus "temp/", created on disk as a
    // directory.
    const std::string bin = (dir.path() / "bin").string() + "/";
    EXPECT_EQ(form->Path, bin);
    EXPECT_EQ(form->TempPath, bin + "temp/");
    EXPECT_TRUE(fs::is_directory(bin + "temp"));
    EXPECT_EQ(form->windowTitle(), "Torvan");
    EXPECT_EQ(form->FormatSettings.DecimalSeparator, '.');
    // A zero character means numbers are written without a thousands separator.
    EXPECT_EQ(form->FormatSettings.ThousandSeparator, '\0');
    EXPECT_EQ(form->FormatSettings.ShortDateFormat, "D.M.YYYY");
    EXPECT_EQ(form->FormatSettings.LongTimeFormat, "HH:NN:SS");

    // An executable below a directory named EMBEDED30 carries that name in its caption; a temp
    // directory that cannot be created is no obstacle.
    fs::create_directories(dir.path() / "EMBEDED30" / "bin");
    // A plain file named temp takes the place the directory would need, so creating it fails;
    // construction must still succeed with TempPath set.
    std::ofstream(dir.path() / "EMBEDED30" / "bin" / "temp") << "a file in the way";
    TForm1 embedded((dir.path() / "EMBEDED30" / "bin" / "torvan").string());
    EXPECT_EQ(embedded.windowTitle(), "Torvan - EMBEDED30");
    EXPECT_EQ(embedded.TempPath, (dir.path() / "EMBEDED30" / "bin").string() + "/temp/");
}

// Only the directory two levels above the program file counts; it qualifies when it holds
// "embeded" in any letter case, and the suffix is " - " plus that name as written.
TEST(CaptionRule, TheDirectoryAboveTheProgramsDecides) {
    const struct {
        const char *path;
        const char *suffix;
    } cases[] = {
        {"/opt/EMBEDED30/bin/torvan", " - EMBEDED30"},
        {"/opt/my_embeded25/bin/torvan", " - my_embeded25"},
        {"/opt/Embedded30/bin/torvan", ""},   // double d is another word
        {"/opt/x/Embeded30/torvan", ""},      // the program's own directory
        {"/Embeded30/opt/bin/torvan", ""},    // higher up
        {"/torvan", ""},                      // two pieces only
        {"Embeded/bin/torvan", " - Embeded"}, // relative path: three pieces
        {"//bin/torvan", ""},                 // empty piece kept and tested
    };
    // The separator is passed in, so Windows-style paths can be checked on any host.
    for (const auto &c : cases)
        EXPECT_EQ(EmbededCaptionSuffix(c.path, '/'), c.suffix) << c.path;
    EXPECT_EQ(EmbededCaptionSuffix("C:\\Embeded25\\bin\\torvan.exe", '\\'), " - Embeded25");
    EXPECT_EQ(EmbededCaptionSuffix("C:\\torvan.exe", '\\'), "");
}

TEST_F(Form1Test, DefaultPlacementFitsAndCentresInTheWorkArea) {
    // The designed window height is the client height plus the menu bar's height.
    const int designedHeight = TForm1::DesignedClientHeight + form->MainMenu1->sizeHint().height();
    // A work area smaller than the designed window (but above the minimum): its size, at its corner.
    form->WorkAreaOverride = QRect(0, 0, 715, 560);
    form->DefaultPlacement();
    EXPECT_EQ(form->size(), QSize(715, 560));
    EXPECT_EQ(form->pos(), QPoint(0, 0));
    // A larger one: the designed size, centred, halves rounded towards zero.
    form->WorkAreaOverride = QRect(0, 0, 1281, 1025);
    form->DefaultPlacement();
    EXPECT_EQ(form->size(), QSize(TForm1::DesignedClientWidth, designedHeight));
    // With the designed width 718, left is (1281 - 718) / 2 = 563 / 2 = 281, since integer
    // division drops the half.
    EXPECT_EQ(form->pos(), QPoint((1281 - 718) / 2, (1025 - designedHeight) / 2));

    // The pure rule without a window: a 500 by 400 area is smaller than 718 by 612 on both sides,
    // so the result is the area itself at 0,0.
    const PlacementRect r = DefaultPlacementRect({0, 0, 500, 400}, 718, 612);
    EXPECT_EQ(r.Left, 0);
    EXPECT_EQ(r.Top, 0);
    EXPECT_EQ(r.Width, 500);
    EXPECT_EQ(r.Height, 400);
}

TEST_F(Form1Test, LogAppendsLinesAndKeepsTheNewestInView) {
    form->Log("", false);
    // With the time flag set, an empty message still gives a line: the time as HH:MM:SS followed
    // by one space.
    form->Log("", true);
    // Backslash-n is logged as the two characters; only the message path turns it into a line
    // break.
    form->Log("a\\nb", false);
    const QStringList lines = form->LogLines();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], "");
    EXPECT_TRUE(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d $").match(lines[1]).hasMatch())
        << lines[1].toStdString();
    EXPECT_EQ(lines[2], "a\\nb");
    // LogDone(false) appends a line reading "Done".
    form->LogDone(false);
    EXPECT_EQ(form->LogLines().last(), "Done");

    form->LogClear();
    EXPECT_TRUE(form->LogLines().isEmpty());
    ShowAndActivate();
    // 300 lines overflow the pane, so the scroll bar gets a range; the newest line stays in view
    // when the value sits at the maximum.
    for (int i = 0; i < 300; ++i)
        form->Log("line " + std::to_string(i), true);
    QApplication::processEvents();
    const QScrollBar *bar = form->Memo1->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(Form1Test, StatusPanelsShowPrefixesForNoTimeAndNoServer) {
    // NoTime and a null server info both put the panels back to their bare prefixes, and panel 5
    // stays empty.
    form->SetSBStart(NoTime);
    form->SetSBDuration(NoTime, false);
    form->SetSBServerImplementationVersion(nullptr, false);
    ExpectPanelPrefixesOnly();
    EXPECT_EQ(form->StatusText(5), "");

    const TDateTime start = EncodeDateTime({2024, 3, 5, 7, 8, 9, 0});
    form->SetSBStart(start);
    EXPECT_EQ(form->StatusText(0), "Start: " + DateTimeToStr(start));
    // The duration is given in days: 1.5 days is 36 hours, shown as "36:00:00", so the hours do
    // not wrap at 24.
    form->SetSBDuration(1.5, true);
    EXPECT_EQ(form->StatusText(1), "Duration: 36:00:00");
    // The first field is empty, so the Server panel keeps only its prefix; the true flag adds "
    // (embeded)" after the version.
    const ServerVersionInfo info{"", "Firebird/Linux/AMD/Intel/x64", "LI-V3.0.11"};
    form->SetSBServerImplementationVersion(&info, true);
    EXPECT_EQ(form->StatusText(2), "Server: ");
    EXPECT_EQ(form->StatusText(3), "Implementation: Firebird/Linux/AMD/Intel/x64");
    EXPECT_EQ(form->StatusText(4), "Version: LI-V3.0.11 (embeded)");
}

TEST_F(Form1Test, MessagesGoThroughThePresenterWithExpandedLineBreaks) {
    // Backslash-n pairs become CR LF in the text sent to the presenter, so "a\\nb" arrives as
    // "a\r\nb".
    form->MsgInf("a\\nb", true);
    form->MsgInf("c", false);
    form->MsgErr("ServerConnectError\\n\\nx");
    EXPECT_EQ(form->MsgConfOkCancel("sure?\\"), 2);
    form->ReportError("plain\\n");
    ASSERT_EQ(shown.size(), 5u);
    // MsgInf with true arrives as "inf" and with false as "inf+icon", so its flag reaches
    // Information inverted; MsgErr is recorded as a warning.
    EXPECT_EQ(shown[0].Kind, "inf");
    EXPECT_EQ(shown[0].Text, "a\r\nb");
    EXPECT_EQ(shown[1].Kind, "inf+icon");
    EXPECT_EQ(shown[2].Kind, "warn");
    EXPECT_EQ(shown[2].Text, "ServerConnectError\r\n\r\nx");
    EXPECT_EQ(shown[3].Kind, "conf");
    // A backslash not followed by n is left as it stands, and the presenter's 2 is returned
    // unchanged.
    EXPECT_EQ(shown[3].Text, "sure?\\");
    EXPECT_EQ(shown[4].Kind, "error");
}

// Uses the real presenter with no fixture; each zero timer fires inside the modal box's event loop
// and acts on the active modal widget.
TEST(QtMessagePresenterTest, ConfirmationCountsEscapeAndCloseAsCancel) {
    QtMessagePresenter presenter;
    // Schedules the action, then blocks in Confirmation until the action closes the box; a failed
    // ASSERT inside the timer lambda only leaves that lambda.
    const auto answer = [&](const std::function<void(QMessageBox *)> &act, QString *caption = nullptr) {
        QTimer::singleShot(0, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            if (caption)
                *caption = box->windowTitle();
            act(box);
        });
        return presenter.Confirmation(nullptr, QStringLiteral("Go on?"));
    };
    QString caption;
    // Ok gives 1 and the caption "Confirmation"; Cancel, Escape and close all give 2.
    EXPECT_EQ(answer([](QMessageBox *b) { b->button(QMessageBox::Ok)->click(); }, &caption), 1);
    EXPECT_EQ(caption, "Confirmation");
    EXPECT_EQ(answer([](QMessageBox *b) { b->button(QMessageBox::Cancel)->click(); }), 2);
    EXPECT_EQ(answer([](QMessageBox *b) {
                  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                  QApplication::sendEvent(b, &esc);
              }),
              2);
    EXPECT_EQ(answer([](QMessageBox *b) { b->close(); }), 2);

    // The two other boxes carry their captions and icons.
    const struct {
        std::function<void()> show;
        const char *caption;
        QMessageBox::Icon icon;
    } boxes[] = {
        {[&] { presenter.Information(nullptr, "i", false); }, "Information", QMessageBox::NoIcon},
        {[&] { presenter.Information(nullptr, "i", true); }, "Information", QMessageBox::Information},
        {[&] { presenter.Warning(nullptr, "w"); }, "Warning", QMessageBox::Information},
    };
    for (const auto &b : boxes) {
        QString seen;
        // Starts at Critical, which no expected icon uses, so a timer that never ran fails the
        // icon check as well as the empty caption check.
        QMessageBox::Icon icon = QMessageBox::Critical;
        QTimer::singleShot(0, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            seen = box->windowTitle();
            icon = box->icon();
            box->close();
        });
        b.show();
        EXPECT_EQ(seen, b.caption);
        EXPECT_EQ(icon, b.icon);
    }

    // A box owned by the window during an operation (window disabled) can still be answered.
    QWidget owner;
    owner.setEnabled(false);
    bool usable = false;
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        usable = box->isEnabled() && box->button(QMessageBox::Ok)->isEnabled();
        box->button(QMessageBox::Ok)->click();
    });
    EXPECT_EQ(presenter.Confirmation(&owner, QStringLiteral("Go on?")), 1);
    EXPECT_TRUE(usable);
}

TEST_F(Form1Test, PickersSetTheFieldOnlyWhenConfirmed) {
    ShowAndActivate();
    form->Edit1->setFocus();
    QApplication::processEvents();
    form->ButtonedEdit21->setText("/old.fdb");

    QString title;
    std::optional<QString> answer;
    QFileDialog *used = nullptr;
    // Replaces running the dialog: it records which dialog and title were used and returns answer,
    // where an empty optional counts as a cancel.
    form->DialogExec = [&](QFileDialog &d) {
        title = d.windowTitle();
        used = &d;
        return answer;
    };
    // Cancelled: field and focus stay.
    form->OpenDatabaseButtonedEditRightButtonClick(form->ButtonedEdit21);
    EXPECT_EQ(title, "Select database");
    EXPECT_EQ(used, form->OpenDialog1);
    EXPECT_EQ(form->ButtonedEdit21->text(), "/old.fdb");
    EXPECT_EQ(QApplication::focusWidget(), form->Edit1);

    // Confirmed: the chosen path, and the field gets the focus with nothing selected.
    answer = QStringLiteral("/data/new.fdb");
    // Triggering the field's own button action runs the same handler through the signal wiring.
    form->ButtonedEdit21->RightButton->trigger(); // the wiring, through the field's button
    EXPECT_EQ(form->ButtonedEdit21->text(), "/data/new.fdb");
    // After a confirmed pick, the field has the focus and no selected text, so typing does not
    // replace the path.
    EXPECT_EQ(QApplication::focusWidget(), form->ButtonedEdit21);
    EXPECT_FALSE(form->ButtonedEdit21->hasSelectedText());

    const struct {
        std::function<void()> click;
        QFileDialog *dialog;
        const char *title;
    } pickers[] = {
        {[&] { form->OpenBackupFileButtonedEditRightButtonClick(form->ButtonedEdit3); }, form->OpenDialog1,
         "Select backup file"},
        {[&] { form->SaveDatabaseButtonedEditRightButtonClick(form->ButtonedEdit4); }, form->SaveDialog1,
         "Select database"},
        {[&] { form->SaveBackupFileButtonedEditRightButtonClick(form->ButtonedEdit2); }, form->SaveDialog1,
         "Select backup file"},
    };
    // With these three picks cancelled, only the dialog and title used by each one are checked.
    answer.reset();
    for (const auto &p : pickers) {
        p.click();
        EXPECT_EQ(used, p.dialog);
        EXPECT_EQ(title, p.title);
    }
    EXPECT_EQ(form->SaveDialog1->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(form->OpenDialog1->fileMode(), QFileDialog::ExistingFile);
    // Accepts either no name filters or the single catch-all filter.
    EXPECT_TRUE(form->OpenDialog1->nameFilters().join("").isEmpty() ||
                form->OpenDialog1->nameFilters() == QStringList("All Files (*)"));

    // The shared open dialog starts from the file last chosen in it, for any field.
    const auto shot = std::make_shared<QStringList>();
    // selectedFiles at exec time shows where the dialog starts; the cancelled backup-file pick in
    // between did not change the last chosen file.
    form->DialogExec = [&](QFileDialog &d) -> std::optional<QString> {
        *shot = d.selectedFiles();
        return std::nullopt;
    };
    form->OpenDatabaseButtonedEditRightButtonClick(form->ButtonedEdit5);
    ASSERT_FALSE(shot->isEmpty());
    EXPECT_TRUE(shot->first().endsWith("new.fdb")) << shot->first().toStdString();

    // The folder picker takes a directory.
    form->DialogExec = [&](QFileDialog &d) -> std::optional<QString> {
        // The folder picker must put its dialog in Directory mode; the returned path goes into
        // ButtonedEdit7 as given.
        EXPECT_EQ(d.fileMode(), QFileDialog::Directory);
        return QString::fromStdString(dir.path().string());
    };
    form->ButtonedEdit7->RightButton->trigger();
    EXPECT_EQ(form->ButtonedEdit7->text().toStdString(), dir.path().string());
}

TEST_F(Form1Test, EnableControlsGreysPushButtonsAndDisablesTheWindow) {
    // Disabling greys the whole window and also sets each push button disabled on its own, which
    // WA_ForceDisabled records.
    form->EnableControls(false);
    EXPECT_FALSE(form->isEnabled());
    for (QPushButton *b : form->findChildren<QPushButton *>()) {
        // Buttons whose top-level window is something other than the form, such as ones inside its
        // file dialogs, are not checked.
        if (b->window() == form.get()) {
            EXPECT_TRUE(b->testAttribute(Qt::WA_ForceDisabled)) << b->text().toStdString();
        }
    }
    // Check boxes and fields are not switched one by one.
    EXPECT_FALSE(form->CheckBox4->testAttribute(Qt::WA_ForceDisabled));
    EXPECT_FALSE(form->Edit1->testAttribute(Qt::WA_ForceDisabled));
    EXPECT_FALSE(form->MainMenu1->isEnabled());

    // Enabling again restores the window and the buttons; CheckBox4 was never switched off one by
    // one, so it is enabled with the window.
    form->EnableControls(true);
    EXPECT_TRUE(form->isEnabled());
    EXPECT_TRUE(form->Button1->isEnabled());
    EXPECT_TRUE(form->Button14->isEnabled());
    EXPECT_TRUE(form->CheckBox4->isEnabled());
}

TEST_F(Form1Test, BusyCursorIsOneScreenWideSetting) {
    // Two busy calls followed by one normal call leave no override cursor, so the calls do not
    // nest the way a plain stack of Qt overrides would.
    form->ShowBusyCursor();
    form->ShowBusyCursor();
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    form->ShowNormalCursor();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(Form1Test, LoginRowWrappersTakeTheTextsAsTyped) {
    // A single space is taken as a server name: it gives " :" and TCP, with no trimming; an empty
    // field gives "" and a local connection.
    form->Edit3->setText(" ");
    EXPECT_EQ(form->GetServer(form->Edit3), " :");
    EXPECT_EQ(form->GetProtocol(form->Edit3->text().isEmpty()), TProtocol::TCP);
    EXPECT_EQ(form->PackLogin().Server, " ");
    form->Edit3->setText("dbhost");
    EXPECT_EQ(form->GetServer(form->Edit3), "dbhost:");
    form->Edit3->clear();
    EXPECT_EQ(form->GetServer(form->Edit3), "");
    EXPECT_EQ(form->GetProtocol(form->Edit3->text().isEmpty()), TProtocol::Local);

    // An empty user field falls back to SYSDBA; with the flag set, "user_name=" is put in front,
    // and a space typed in is kept.
    EXPECT_EQ(form->GetUserName(form->Edit1, true), "user_name=SYSDBA");
    EXPECT_EQ(form->GetUserName(form->Edit1, false), "SYSDBA");
    form->Edit1->setText(" ");
    EXPECT_EQ(form->GetUserName(form->Edit1, true), "user_name= ");
    // An empty password field uses DefaultPassword, and typed text takes over from it.
    form->DefaultPassword = "plumbfern";
    EXPECT_EQ(form->GetPassword(form->Edit2, true), "password=plumbfern");
    EXPECT_EQ(form->GetPassword(form->Edit2, false), "plumbfern");
    form->Edit2->setText("secret");
    EXPECT_EQ(form->GetPassword(form->Edit2, false), "secret");
    // The lc_ctype key is written even when DefaultCharacterSet is empty.
    EXPECT_EQ(form->GetLCCType(), "lc_ctype=");
    form->DefaultCharacterSet = "WIN1250";
    EXPECT_EQ(form->GetLCCType(), "lc_ctype=WIN1250");

    // Check-box forms: LocalHost over TCP when ticked, a local connection when not; no edit left behind.
    form->CheckBox2->setChecked(true);
    // Ticked gives "LocalHost:" and unticked gives "", and LocalHostEdit is null after each call.
    EXPECT_EQ(form->GetServer(form->CheckBox2), "LocalHost:");
    EXPECT_EQ(form->LocalHostEdit, nullptr);
    EXPECT_EQ(form->GetServer(form->CheckBox3), "");
    EXPECT_EQ(form->LocalHostEdit, nullptr);
    form->Edit10->setText("src");
    form->Edit14->setText("pw");
    // The source row uses CheckBox2 and Edit10; the target row uses CheckBox3 and takes its
    // password from Edit14.
    EXPECT_EQ(form->MigrateSourceLogin().Server, "LocalHost");
    EXPECT_EQ(form->MigrateSourceLogin().UserName, "src");
    EXPECT_EQ(form->MigrateTargetLogin().Server, "");
    EXPECT_EQ(form->MigrateTargetLogin().Password, "pw");
}

TEST(FileNames, ExtensionReplacement) {
    const struct {
        const char *path, *ext, *expected;
    } cases[] = {
        {"/db/a.fdb", "bf", "/db/a.bf"},
        {"/my.dir/a", "bf", "/my.dir/a.bf"},
        {"/db/a.b.fdb", "sqlbf", "/db/a.b.sqlbf"},
        {"/db/a.", "fdb", "/db/a.fdb"},
        {"a", "fdb", "a.fdb"},
        {"", "bf", ""},
        {"/db/what?.fdb", "bf", "/db/what?.bf"}, // wildcards let through
    };
    // Only a dot in the last path piece counts, so "/my.dir/a" just gains ".bf", a trailing dot is
    // filled, an empty path stays empty and wildcards pass.
    for (const auto &c : cases)
        EXPECT_EQ(ReplaceFileExtension(c.path, c.ext), c.expected) << c.path;
    // A pipe, angle brackets, a double quote or a tab make it throw OperationError.
    for (const char *bad : {"/db/a|b.fdb", "/db/<a>.fdb", "/db/\"a\".fdb", "/db/a\tb.fdb"})
        EXPECT_THROW(ReplaceFileExtension(bad, "bf"), OperationError) << bad;
}

TEST_F(Form1Test, LeavingAFieldProposesTheDefaultNames) {
    form->ButtonedEdit1->setText("/db/a.fdb");
    // Leaving the backup database field fills an empty backup file name with .bf, or with .sqlbf
    // while CheckBox4 is ticked.
    form->ButtonedEdit1Exit();
    EXPECT_EQ(form->ButtonedEdit2->text(), "/db/a.bf");
    form->ButtonedEdit1->setText("/db/other.fdb");
    form->ButtonedEdit1Exit(); // a filled-in name stays
    EXPECT_EQ(form->ButtonedEdit2->text(), "/db/a.bf");
    form->ButtonedEdit2->clear();
    form->CheckBox4->setChecked(true);
    form->ButtonedEdit1Exit();
    EXPECT_EQ(form->ButtonedEdit2->text(), "/db/other.sqlbf");

    form->ButtonedEdit3->setText("/bak/a.bf");
    // Restore works the other way round: the backup file name gives the database name with .fdb.
    form->ButtonedEdit3Exit();
    EXPECT_EQ(form->ButtonedEdit4->text(), "/bak/a.fdb");

    // A path with a character no path may hold: the error report, nothing filled in.
    form->ButtonedEdit4->clear();
    form->ButtonedEdit3->setText("/bak/a|b.bf");
    // The OperationError from the invalid character is shown as an error box with that text, and
    // the target field stays empty.
    form->ButtonedEdit3Exit();
    EXPECT_EQ(form->ButtonedEdit4->text(), "");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Kind, "error");
    EXPECT_EQ(shown[0].Text, "Invalid characters in path");

    // Migration appends " migrate" to the whole source path instead of replacing the extension,
    // and only while the target is empty.
    form->ButtonedEdit13Exit(); // empty source: nothing
    EXPECT_EQ(form->ButtonedEdit15->text(), "");
    form->ButtonedEdit13->setText("/db/src.fdb");
    form->ButtonedEdit13Exit();
    EXPECT_EQ(form->ButtonedEdit15->text(), "/db/src.fdb migrate");
    form->ButtonedEdit13->setText("/db/x.fdb");
    form->ButtonedEdit13Exit();
    EXPECT_EQ(form->ButtonedEdit15->text(), "/db/src.fdb migrate");

    // The handlers fire when the focus moves to another control, not when the window loses it.
    form->ButtonedEdit15->clear();
    // Events sent straight to the field: a focus loss caused by leaving the window is ignored,
    // while one caused by Tab runs the handler.
    QFocusEvent away(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QApplication::sendEvent(form->ButtonedEdit13, &away);
    EXPECT_EQ(form->ButtonedEdit15->text(), "");
    QFocusEvent tab(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(form->ButtonedEdit13, &tab);
    EXPECT_EQ(form->ButtonedEdit15->text(), "/db/x.fdb migrate");
}

TEST_F(Form1Test, SqlBackupBoxesSwitchTheOptionLists) {
    // Both colours are read from the application palette for the list before any change, so they
    // are the normal button face and base colours.
    const QColor face = QApplication::palette(form->CheckListBox1).color(QPalette::Active, QPalette::Button);
    const QColor window = QApplication::palette(form->CheckListBox1).color(QPalette::Active, QPalette::Base);
    const struct {
        QCheckBox *box;
        QListWidget *list;
        std::function<void()> click;
    } pairs[] = {{form->CheckBox4, form->CheckListBox1, [&] { form->CheckBox4Click(); }},
                 {form->CheckBox5, form->CheckListBox2, [&] { form->CheckBox5Click(); }}};
    for (const auto &p : pairs) {
        p.box->setChecked(true);
        // setChecked does not emit clicked, so the handler is called directly; ticking disables
        // the list and paints its disabled base with the button face.
        p.click();
        EXPECT_FALSE(p.list->isEnabled());
        EXPECT_EQ(p.list->palette().color(QPalette::Disabled, QPalette::Base), face);
        // click() emits clicked like a user would, so the wired handler enables the list again
        // with its normal base colour.
        p.box->click(); // the user unticks it: the wiring runs the handler
        EXPECT_TRUE(p.list->isEnabled());
        EXPECT_EQ(p.list->palette().color(QPalette::Active, QPalette::Base), window);
    }
}

TEST_F(Form1Test, PageMenuSwitchesPages) {
    // The menu actions switch the page list between its two pages through their triggered signals.
    form->MIMigrateMigrate->trigger();
    EXPECT_EQ(form->JvPageList1->currentWidget(), form->JvPageMigrate);
    form->MIPack->trigger();
    EXPECT_EQ(form->JvPageList1->currentWidget(), form->JvPagePack);
}

TEST_F(Form1Test, ToolsAreLookedForInTheDirectoryTheFieldShowsNow) {
    form->ButtonedEdit7->setText(QStringLiteral("/opt/firebird/bin"));
    // FirebirdBin follows every text change without any leave-field event, and "." is kept as
    // typed, not resolved.
    EXPECT_EQ(form->FirebirdBin, "/opt/firebird/bin");
    form->ButtonedEdit7->setText(QStringLiteral("."));
    EXPECT_EQ(form->FirebirdBin, ".");
}

// A successful run in the window: the summary keeps the panel texts as they stood at the end of
// the work, and the panels are back at their prefixes afterwards.
TEST_F(Form1Test, FrameSummaryTakesThePanelTexts) {
    OperationFrame frame(*form);
    std::string start, duration;
    // The body runs Disable, ClearLog, Start, Progress and Summary in that order, and captures the
    // Start and Duration panels just before the summary.
    const OperationOutcome outcome = frame.Run([&](OperationFrame &f) {
        f.Disable();
        f.ClearLog();
        f.Start();
        f.Progress("step");
        start = form->StatusText(0);
        duration = form->StatusText(1);
        // Summary writes its title, then the captured Start and Duration panel texts, making four
        // log lines with the progress line.
        f.Summary("Backup sumary");
    });
    EXPECT_EQ(outcome, OperationOutcome::Done);
    const QStringList lines = form->LogLines();
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[0].endsWith(" step"));
    EXPECT_EQ(lines[1], "Backup sumary");
    EXPECT_EQ(lines[2].toStdString(), start);
    EXPECT_EQ(lines[3].toStdString(), duration);
    // rfind with position 0 is a starts-with check; a length over 7 means a date follows "Start:
    // ".
    EXPECT_EQ(start.rfind("Start: ", 0), 0u);
    EXPECT_GT(start.size(), 7u);
    // The hours in the duration are not zero-padded, so a short run reads "0:00:" plus seconds.
    EXPECT_EQ(duration.rfind("Duration: 0:00:", 0), 0u);
    EXPECT_TRUE(form->isEnabled());
    ExpectPanelPrefixesOnly();
}

// The frame run with the window as host: a failed silent connection test leaves the log as it
// was before the test, the window enabled and the panels at their prefixes.
TEST_F(Form1Test, FrameAfterAFailedSilentTestRestoresTheWindow) {
    // Needs a reachable server address from the test environment.
    const std::string server = test::RequireTestServer();
    OperationFrame frame(*form);
    const OperationOutcome outcome = frame.Run([&](OperationFrame &f) {
        f.ClearLog();
        f.Disable();
        f.Note("before the test");
        EXPECT_FALSE(form->isEnabled());
        // A silent test with a wrong password still shows its warning and ends the body, so Start
        // and Progress never run and the outcome is Aborted.
        TestServer(*form, {server, "SYSDBA", "not-the-password"}, true);
        f.Start();
        f.Progress("after the test");
    });
    EXPECT_EQ(outcome, OperationOutcome::Aborted);
    // Only the note written before the test remains in the log.
    EXPECT_EQ(form->LogLines(), QStringList{"before the test"});
    EXPECT_TRUE(form->isEnabled());
    EXPECT_TRUE(form->Button1->isEnabled());
    ExpectPanelPrefixesOnly();
    ASSERT_EQ(shown.size(), 1u); // the test's own message only
    EXPECT_EQ(shown[0].Kind, "warn");
    EXPECT_EQ(shown[0].Text.rfind("ServerConnectError\r\n\r\n", 0), 0u) << shown[0].Text;
}

// The Test buttons show their success message only when the user clicks them; the panels keep
// the server's data afterwards. A refused login stops an ODS button before its inspection.
TEST_F(Form1Test, TestButtonsAreSilentWithoutASender) {
    const std::string server = test::RequireTestServer();
    form->Edit3->setText(QString::fromStdString(server));
    form->Edit2->setText(QString::fromStdString(test::TestPassword()));
    // Called without a sender, the test shows no success message but still fills the Server and
    // Version panels.
    form->Button14Click(nullptr);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(form->StatusText(2), "Server: " + server);
    EXPECT_NE(form->StatusText(4), "Version: ");

    // A real click passes the button as sender, so the success message appears, recorded as "inf".
    form->Button14->click();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Kind, "inf");
    EXPECT_EQ(shown[0].Text.rfind("TCP connect test successful.\r\nImplementation: ", 0), 0u)
        << shown[0].Text;

    shown.clear();
    form->Edit2->setText("not-the-password");
    form->Log("kept", false);
    // The ODS button tests the login first; the refused login stops it, so the inspection's log
    // clear never happens and the version panel goes back to its prefix.
    form->Button5->click();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Kind, "warn");
    EXPECT_EQ(form->LogLines(), QStringList{"kept"}); // the inspection, which clears the log, did not run
    EXPECT_EQ(form->StatusText(4), "Version: ");
}

// Operation buttons with a login the server refuses: the test's message alone, an empty log, the
// window enabled again and the panels at their prefixes.
TEST_F(Form1Test, OperationButtonsWithARefusedLoginEndCleanly) {
    const std::string server = test::RequireTestServer();
    form->Edit3->setText(QString::fromStdString(server));
    form->Edit1->setText("SYSDBA");
    form->Edit2->setText("not-the-password");
    const QString db = QString::fromStdString(dir.file("none.fdb"));
    const QString bak = QString::fromStdString(dir.file("none.bf"));
    form->ButtonedEdit21->setText(db);
    // Index 1 is "rewrite by new database".
    form->ComboBox4->setCurrentIndex(1); // rewrite: no confirmation for a remote run
    form->ButtonedEdit1->setText(db);
    form->ButtonedEdit2->setText(bak);
    form->ButtonedEdit3->setText(bak);
    form->ButtonedEdit4->setText(db);
    // The migration tests its source row: LocalHost over TCP.
    form->CheckBox2->setChecked(true);
    form->Edit11->setText("not-the-password");
    form->ButtonedEdit13->setText(db);
    form->ButtonedEdit15->setText(QString::fromStdString(dir.file("target.fdb")));
    // Pack, Backup, Restore and Migrate are checked in turn; each one clears the earlier log line,
    // and after the refused test it leaves an empty log and one warning.
    for (QPushButton *button : {form->Button1, form->Button2, form->Button3, form->Button20}) {
        SCOPED_TRACE(button->text().toStdString());
        shown.clear();
        form->Log("from an earlier run", false);
        button->click();
        EXPECT_TRUE(form->LogLines().isEmpty());
        EXPECT_TRUE(form->isEnabled());
        EXPECT_TRUE(button->isEnabled());
        ExpectPanelPrefixesOnly();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].Kind, "warn");
        EXPECT_EQ(shown[0].Text.rfind("ServerConnectError", 0), 0u) << shown[0].Text;
    }
}

// The platform variable must be set before QApplication is built, and building QApplication first
// strips Qt's own options from argv before Google Test reads it.
int main(int argc, char **argv) {
    // Test discovery runs the program without ctest's environment: no display is needed either way.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
