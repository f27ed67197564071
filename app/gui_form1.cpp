// The main window: construction of the controls, creation steps, log, status bar and messages.
#include "gui_form1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

#include <filesystem>

#include "errors.h"
#include "window_rules.h"

namespace torvan {

namespace {

// Conversion used by every message and status text; QString::fromStdString reads the bytes as
// UTF-8.
QString Q(const std::string &s) {
    return QString::fromStdString(s);
}

// Message texts use CR LF for their line breaks; a label wants LF alone.
QString DisplayText(const QString &text) {
    QString t = text;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return t;
}

void ShowBox(QWidget *owner, QMessageBox::Icon icon, const QString &caption, const QString &text) {
    // The box is owned by the given widget and modal: exec blocks until it is dismissed, and which
    // button closed it is not used.
    QMessageBox box(icon, caption, DisplayText(text), QMessageBox::Ok, owner);
    box.exec();
}

// The application-workspace colour of the header bands.
const QColor AppWorkspaceColor(0xAB, 0xAB, 0xAB);

} // namespace

// --- Message boxes ---

void QtMessagePresenter::Information(QWidget *owner, const QString &text, bool withIcon) {
    // With withIcon false the box shows no icon but is still shown and still blocks; MsgInf with
    // silent set comes here.
    ShowBox(owner, withIcon ? QMessageBox::Information : QMessageBox::NoIcon, QStringLiteral("Information"),
            text);
}

void QtMessagePresenter::Warning(QWidget *owner, const QString &text) {
    // MsgErr reaches this box, which uses the information icon under the caption "Warning".
    ShowBox(owner, QMessageBox::Information, QStringLiteral("Warning"), text);
}

// Unlike the other boxes this one reports the outcome: 1 for Ok, 2 for any other way of closing
// it.
int QtMessagePresenter::Confirmation(QWidget *owner, const QString &text) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Confirmation"), DisplayText(text),
                    QMessageBox::Ok | QMessageBox::Cancel, owner);
    // Enter confirms, and Escape counts as Cancel, so dismissing the box with the keyboard gives
    // 2.
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Cancel);
    box.exec();
    // clickedButton is compared with the Ok button itself. Cancel, Escape or closing the box all
    // give 2.
    return box.clickedButton() == box.button(QMessageBox::Ok) ? 1 : 2;
}

void QtMessagePresenter::Error(QWidget *owner, const QString &text) {
    // ReportError uses this box: a critical icon under the application caption, with the text
    // shown as passed.
    ShowBox(owner, QMessageBox::Critical, QStringLiteral("Torvan"), text);
}

// --- Buttoned edit ---

ButtonedEdit::ButtonedEdit(Image image, QWidget *parent) : QLineEdit(parent) {
    // OpenImage gets the standard open-dialog icon; any other image gets the save icon.
    const QIcon icon =
        style()->standardIcon(image == OpenImage ? QStyle::SP_DialogOpenButton : QStyle::SP_DialogSaveButton);
    // The button is an action drawn inside the field at its trailing end. Its triggered signal is
    // forwarded as RightButtonClick, so the form connects to the edit rather than to the action.
    RightButton = addAction(icon, QLineEdit::TrailingPosition);
    connect(RightButton, &QAction::triggered, this, &ButtonedEdit::RightButtonClick);
}

void ButtonedEdit::focusOutEvent(QFocusEvent *event) {
    // The base handler runs first, so the edit finishes its own focus-out handling before the Exit
    // handlers run.
    QLineEdit::focusOutEvent(event);
    // Only a move to another control of the enabled window counts as leaving the field; switching
    // windows, opening a popup or disabling the window for an operation does not.
    const auto reason = event->reason();
    if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason)
        return;
    if (!window()->isEnabled())
        return;
    emit Exit();
}

// --- Construction ---

TForm1::TForm1(const std::string &exePath, QWidget *parent) : QMainWindow(parent) {
    // An empty exePath falls back to the running program's path. Path and TempPath are later
    // derived from whichever path is kept here.
    ExePath = exePath.empty() ? QCoreApplication::applicationFilePath().toStdString() : exePath;
    // Message boxes and file dialogs both go through members. DialogExec gives the first selected
    // file, or nullopt when the dialog is cancelled or nothing is selected.
    Presenter = std::make_unique<QtMessagePresenter>();
    DialogExec = [](QFileDialog &dialog) -> std::optional<QString> {
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        return dialog.selectedFiles().first();
    };
    // The controls are built first, handlers wired next, and settings read last. As a result, any
    // text placed in ButtonedEdit7 from FormCreate on already updates FirebirdBin through its
    // textChanged handler.
    BuildWindow();
    WireHandlers();
    FormCreate();
}

TForm1::~TForm1() {
    // Ini is released in the body, before the remaining members and the child widgets are
    // destroyed.
    FreeLocalHostEdit();
    Ini.reset();
}

namespace {

QLabel *NewLabel(const QString &text, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    // Left-aligned and vertically centred, so a label lines up with the field in its grid row.
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

QPushButton *NewButton(const char *name, const QString &text, QWidget *parent, bool bold = false) {
    auto *button = new QPushButton(text, parent);
    // Each control's object name matches its member's name, so it can be found with findChild.
    button->setObjectName(QString::fromLatin1(name));
    if (bold) {
        QFont f = button->font();
        f.setBold(true);
        button->setFont(f);
        // Only the bold operation buttons get the 96-pixel minimum width; the Test and ODS buttons
        // keep their natural size.
        button->setMinimumWidth(96);
    }
    return button;
}

QLineEdit *NewEdit(const char *name, QWidget *parent, bool password = false) {
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    if (password)
        edit->setEchoMode(QLineEdit::Password);
    return edit;
}

ButtonedEdit *NewButtonedEdit(const char *name, ButtonedEdit::Image image, QWidget *parent) {
    auto *edit = new ButtonedEdit(image, parent);
    edit->setObjectName(QString::fromLatin1(name));
    // The inner action is named after its edit plus "RightButton", e.g.
    // "ButtonedEdit7RightButton".
    edit->RightButton->setObjectName(QString::fromLatin1(name) + QStringLiteral("RightButton"));
    return edit;
}

QComboBox *NewComboBox(const char *name, const QStringList &items, QWidget *parent) {
    auto *combo = new QComboBox(parent);
    combo->setObjectName(QString::fromLatin1(name));
    // The combo is not editable, so its value is always one of the listed items. Code selecting by
    // index depends on the order of the item lists given below.
    combo->setEditable(false);
    combo->addItems(items);
    combo->setMinimumWidth(180);
    // A fixed size policy keeps the combo at its minimum or hinted width instead of filling its
    // grid cell.
    combo->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return combo;
}

QListWidget *NewCheckListBox(const char *name, const QStringList &items, QWidget *parent) {
    auto *list = new QListWidget(parent);
    list->setObjectName(QString::fromLatin1(name));
    for (const QString &text : items) {
        auto *item = new QListWidgetItem(text, list);
        // Items can be checked by the user and start unchecked; their state is read and set per
        // item through item(i) and checkState.
        item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        item->setCheckState(Qt::Unchecked);
    }
    // Items run top to bottom in as many columns as the height needs, like a multi-column check list.
    list->setFlow(QListView::TopToBottom);
    list->setWrapping(true);
    // Adjust lays the items out again on resize, so the number of columns follows the list's
    // height.
    list->setResizeMode(QListView::Adjust);
    list->setSpacing(1);
    return list;
}

QCheckBox *NewCheckBox(const char *name, const QString &text, QWidget *parent) {
    auto *box = new QCheckBox(text, parent);
    box->setObjectName(QString::fromLatin1(name));
    return box;
}

QLabel *NewHeaderBand(const QString &title, QWidget *parent) {
    auto *band = new QLabel(title, parent);
    band->setAutoFillBackground(true);
    QPalette pal = band->palette();
    // The bands show white text on the workspace grey.
    pal.setColor(QPalette::Window, AppWorkspaceColor);
    pal.setColor(QPalette::WindowText, Qt::white);
    band->setPalette(pal);
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(21);
    band->setFont(f);
    band->setContentsMargins(8, 3, 8, 3);
    // Each header band is a fixed 32 pixels high, whatever its font needs.
    band->setFixedHeight(32);
    return band;
}

QLabel *BoldLabel(const QString &text, QWidget *parent) {
    auto *label = NewLabel(text, parent);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    return label;
}

} // namespace

void TForm1::BuildWindow() {
    setWindowTitle(QStringLiteral("Torvan"));
    BuildMenu();

    // The client area stacks, from top to bottom, the page stack, the tools band and the log, with
    // no margins or spacing between them.
    auto *central = new QWidget(this);
    central->setObjectName(QStringLiteral("ClientArea"));
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    JvPageList1 = new QStackedWidget(central);
    JvPageList1->setObjectName(QStringLiteral("JvPageList1"));
    JvPagePack = BuildPackPage();
    JvPageMigrate = BuildMigratePage();
    JvPageList1->addWidget(JvPagePack);
    JvPageList1->addWidget(JvPageMigrate);
    // The pack page is index 0 and the migrate page is index 1. MIPackClick and
    // MIMigrateMigrateClick switch pages by these indices, so the order of addWidget matters.
    JvPageList1->setCurrentIndex(0);
    // The page stack has a fixed height; only the log (stretch 1 below) grows or shrinks with the
    // window.
    JvPageList1->setFixedHeight(307);
    layout->addWidget(JvPageList1);

    layout->addWidget(BuildToolsBand());

    Memo1 = new QPlainTextEdit(central);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont mono(QStringLiteral("Courier New"));
    mono.setStyleHint(QFont::Monospace);
    mono.setFixedPitch(true);
    Memo1->setFont(mono);
    QPalette pal = Memo1->palette();
    // The log's base colour is set to the button colour, so the read-only text area does not look
    // like an input field.
    pal.setColor(QPalette::Base, pal.color(QPalette::Button));
    Memo1->setPalette(pal);
    Memo1->setMinimumHeight(40);
    // Mouse events reach the viewport, not the text edit itself, so the filter sits on the
    // viewport; eventFilter turns a double click there into Memo1DblClick.
    Memo1->viewport()->installEventFilter(this);
    layout->addWidget(Memo1, 1);

    setCentralWidget(central);
    BuildStatusBar();
    BuildDialogs();

    // The designed client area is 718 x 612 below the menu; the minimum of 726 x 510 counts the
    // frame (8-pixel borders and a 31-pixel caption), which Qt's geometry leaves out.
    setMinimumSize(726 - 16, 510 - 31 - 8);
    // The menu bar's height is added, because the designed client height is measured below the
    // menu.
    resize(DesignedClientWidth, DesignedClientHeight + MainMenu1->sizeHint().height());
}

void TForm1::BuildMenu() {
    // menuBar creates the window's menu bar on the first call; the window owns it.
    MainMenu1 = menuBar();
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    // Pack and Migrate are plain actions directly on the bar; only Help opens a submenu.
    MIPack = MainMenu1->addAction(QStringLiteral("Pack"));
    MIPack->setObjectName(QStringLiteral("MIPack"));
    MIMigrateMigrate = MainMenu1->addAction(QStringLiteral("Migrate"));
    MIMigrateMigrate->setObjectName(QStringLiteral("MIMigrateMigrate"));
    MIHelp = MainMenu1->addMenu(QStringLiteral("Help"));
    MIHelp->setObjectName(QStringLiteral("MIHelp"));
    MIReadMe = MIHelp->addAction(QStringLiteral("ReadMe..."));
    MIReadMe->setObjectName(QStringLiteral("MIReadMe"));
    MIWemVeltrasol = MIHelp->addAction(QStringLiteral("Web Veltrasol, v.o.s. ..."));
    MIWemVeltrasol->setObjectName(QStringLiteral("MIWemVeltrasol"));
    MIWebFirebird = MIHelp->addAction(QStringLiteral("Web Firebird..."));
    MIWebFirebird->setObjectName(QStringLiteral("MIWebFirebird"));
    MIAbout = MIHelp->addAction(QStringLiteral("About..."));
    MIAbout->setObjectName(QStringLiteral("MIAbout"));
}

QWidget *TForm1::BuildPackPage() {
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("JvPagePack"));
    auto *v = new QVBoxLayout(page);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(4);
    PackTitle = NewHeaderBand(QStringLiteral("Pack (1 FBInstance) "), page);
    PackTitle->setObjectName(QStringLiteral("PackTitle"));
    v->addWidget(PackTitle);

    auto *login = new QHBoxLayout;
    login->setContentsMargins(8, 0, 8, 0);
    Edit3 = NewEdit("Edit3", page);
    Edit1 = NewEdit("Edit1", page);
    // The password field echoes masked characters.
    Edit2 = NewEdit("Edit2", page, true);
    Button14 = NewButton("Button14", QStringLiteral("Test"), page);
    login->addWidget(NewLabel(QStringLiteral("Server:"), page));
    // The stretch factors 3:2:2 give the server field more room than the user name and password
    // fields.
    login->addWidget(Edit3, 3);
    login->addSpacing(8);
    login->addWidget(NewLabel(QStringLiteral("DB UserName:"), page));
    login->addWidget(Edit1, 2);
    login->addSpacing(8);
    login->addWidget(NewLabel(QStringLiteral("DB Password:"), page));
    login->addWidget(Edit2, 2);
    login->addSpacing(8);
    login->addWidget(Button14);
    v->addLayout(login);

    JvPageControl1 = new QTabWidget(page);
    JvPageControl1->setObjectName(QStringLiteral("JvPageControl1"));
    JvPageControl1->setDocumentMode(false);

    // Each tab: labels in column 0, fields in column 1, ODS buttons in column 2 and the
    // operation's own button at the top right.
    auto newTab = [&](const char *name) {
        auto *tab = new QWidget;
        tab->setObjectName(QString::fromLatin1(name));
        auto *grid = new QGridLayout(tab);
        grid->setContentsMargins(8, 8, 8, 6);
        grid->setHorizontalSpacing(6);
        grid->setVerticalSpacing(5);
        grid->setColumnStretch(1, 1);
        grid->setColumnMinimumWidth(3, 100);
        return std::pair{tab, grid};
    };
    const auto top = Qt::AlignTop;

    {
        auto [tab, g] = newTab("TabSheet3");
        TabSheet3 = tab;
        ButtonedEdit21 = NewButtonedEdit("ButtonedEdit21", ButtonedEdit::OpenImage, tab);
        Button6 = NewButton("Button6", QStringLiteral("ODS"), tab);
        ComboBox4 =
            NewComboBox("ComboBox4",
                        {QStringLiteral("delete after Restore"), QStringLiteral("rewrite by new database"),
                         QStringLiteral("rename (create backup .bak)")},
                        tab);
        CheckListBox3 = NewCheckListBox(
            "CheckListBox3", {QStringLiteral("UseAllSpace"), QStringLiteral("FixFSSMetadata")}, tab);
        // Its two items stay in one column. Its width is set to ComboBox4's hinted width, so both
        // controls line up in column 1.
        CheckListBox3->setWrapping(false);
        CheckListBox3->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        CheckListBox3->setFixedSize(ComboBox4->sizeHint().width(), 48);
        Button1 = NewButton("Button1", QStringLiteral("Pack"), tab, true);
        g->addWidget(NewLabel(QStringLiteral("DatabaseName:"), tab), 0, 0);
        g->addWidget(ButtonedEdit21, 0, 1);
        g->addWidget(Button6, 0, 2);
        g->addWidget(Button1, 0, 3, Qt::AlignRight);
        g->addWidget(NewLabel(QStringLiteral("OriginaDatabase:"), tab), 1, 0);
        g->addWidget(ComboBox4, 1, 1, Qt::AlignLeft);
        g->addWidget(NewLabel(QStringLiteral("Restore options:"), tab), 2, 0, top);
        g->addWidget(CheckListBox3, 2, 1, Qt::AlignLeft | top);
        // The empty row 3 takes the spare height and keeps the rows above it at the top.
        g->setRowStretch(3, 1);
        JvPageControl1->addTab(tab, QStringLiteral("QuickPack"));
    }
    {
        auto [tab, g] = newTab("TabSheet4");
        TabSheet4 = tab;
        ButtonedEdit1 = NewButtonedEdit("ButtonedEdit1", ButtonedEdit::OpenImage, tab);
        Button5 = NewButton("Button5", QStringLiteral("ODS"), tab);
        ButtonedEdit2 = NewButtonedEdit("ButtonedEdit2", ButtonedEdit::SaveImage, tab);
        CheckListBox1 = NewCheckListBox(
            "CheckListBox1",
            {QStringLiteral("IgnoreChecksums"), QStringLiteral("IgnoreLimbo"), QStringLiteral("MetadataOnly"),
             QStringLiteral("NoGarbageCollection"), QStringLiteral("OldMetadataDesc"),
             QStringLiteral("NonTransportable"), QStringLiteral("ConvertExtTables")},
            tab);
        CheckListBox1->setFixedHeight(84);
        CheckBox4 = NewCheckBox("CheckBox4", QStringLiteral("SQL backup"), tab);
        Button2 = NewButton("Button2", QStringLiteral("Backup"), tab, true);
        g->addWidget(NewLabel(QStringLiteral("DatabaseName:"), tab), 0, 0);
        g->addWidget(ButtonedEdit1, 0, 1);
        g->addWidget(Button5, 0, 2);
        g->addWidget(Button2, 0, 3, Qt::AlignRight);
        g->addWidget(NewLabel(QStringLiteral("BackupFile:"), tab), 1, 0);
        g->addWidget(ButtonedEdit2, 1, 1);
        g->addWidget(NewLabel(QStringLiteral("Options:"), tab), 2, 0, top);
        // The option list spans one row and two columns, running under the ODS button column as
        // well.
        g->addWidget(CheckListBox1, 2, 1, 1, 2, top);
        g->addWidget(CheckBox4, 3, 1);
        g->setRowStretch(4, 1);
        JvPageControl1->addTab(tab, QStringLiteral("Backup"));
    }
    {
        auto [tab, g] = newTab("TabSheet5");
        TabSheet5 = tab;
        ButtonedEdit3 = NewButtonedEdit("ButtonedEdit3", ButtonedEdit::OpenImage, tab);
        ButtonedEdit4 = NewButtonedEdit("ButtonedEdit4", ButtonedEdit::SaveImage, tab);
        Button7 = NewButton("Button7", QStringLiteral("ODS"), tab);
        CheckListBox2 = NewCheckListBox("CheckListBox2",
                                        {QStringLiteral("DeactivateIndexes"), QStringLiteral("NoShadow"),
                                         QStringLiteral("NoValidityCheck"),
                                         QStringLiteral("OneRelationAtATime"), QStringLiteral("Replace"),
                                         QStringLiteral("CreateNewDB"), QStringLiteral("UseAllSpace"),
                                         QStringLiteral("ValidationCheck"), QStringLiteral("FixFSSMetadata")},
                                        tab);
        CheckListBox2->setFixedHeight(84);
        ComboBox1 = NewComboBox("ComboBox1",
                                {QStringLiteral("1024"), QStringLiteral("2048"), QStringLiteral("4096"),
                                 QStringLiteral("8192"), QStringLiteral("16384")},
                                tab);
        CheckBox5 = NewCheckBox("CheckBox5", QStringLiteral("SQL backup"), tab);
        Button3 = NewButton("Button3", QStringLiteral("Restore"), tab, true);
        // Restore reverses the order of the backup tab: the backup file comes first, the target
        // database second, and the ODS button sits on the database row.
        g->addWidget(NewLabel(QStringLiteral("BackupFile::"), tab), 0, 0);
        g->addWidget(ButtonedEdit3, 0, 1);
        g->addWidget(Button3, 0, 3, Qt::AlignRight);
        g->addWidget(NewLabel(QStringLiteral("DatabaseName:"), tab), 1, 0);
        g->addWidget(ButtonedEdit4, 1, 1);
        g->addWidget(Button7, 1, 2);
        g->addWidget(NewLabel(QStringLiteral("Options:"), tab), 2, 0, top);
        g->addWidget(CheckListBox2, 2, 1, 1, 2, top);
        auto *row = new QHBoxLayout;
        row->addWidget(ComboBox1);
        row->addSpacing(16);
        row->addWidget(CheckBox5);
        row->addStretch(1);
        g->addWidget(NewLabel(QStringLiteral("PageSize:"), tab), 3, 0);
        g->addLayout(row, 3, 1, 1, 2);
        g->setRowStretch(4, 1);
        JvPageControl1->addTab(tab, QStringLiteral("Restore"));
    }
    {
        auto [tab, g] = newTab("TabSheet6");
        TabSheet6 = tab;
        ButtonedEdit5 = NewButtonedEdit("ButtonedEdit5", ButtonedEdit::OpenImage, tab);
        Button9 = NewButton("Button9", QStringLiteral("ODS"), tab);
        ButtonedEdit6 = NewButtonedEdit("ButtonedEdit6", ButtonedEdit::SaveImage, tab);
        Button8 = NewButton("Button8", QStringLiteral("ODS"), tab);
        ComboBox3 = NewComboBox("ComboBox3",
                                // "12.0" last, so stored indices of the older structures keep their meaning.
                                {QStringLiteral("10.1"), QStringLiteral("11.0"), QStringLiteral("11.1"),
                                 QStringLiteral("11.2"), QStringLiteral("12.0")},
                                tab);
        // Index 0 means keep the source's page size; the sizes start at index 1, one position
        // later than in ComboBox1.
        ComboBox2 =
            NewComboBox("ComboBox2",
                        {QStringLiteral("<same as source>"), QStringLiteral("1024"), QStringLiteral("2048"),
                         QStringLiteral("4096"), QStringLiteral("8192"), QStringLiteral("16384")},
                        tab);
        Button4 = NewButton("Button4", QStringLiteral("DownGrade"), tab, true);
        g->addWidget(NewLabel(QStringLiteral("Source DatabaseName::"), tab), 0, 0);
        g->addWidget(ButtonedEdit5, 0, 1);
        g->addWidget(Button9, 0, 2);
        g->addWidget(Button4, 0, 3, Qt::AlignRight);
        g->addWidget(NewLabel(QStringLiteral("Target DatabaseName:"), tab), 1, 0);
        g->addWidget(ButtonedEdit6, 1, 1);
        g->addWidget(Button8, 1, 2);
        g->addWidget(NewLabel(QStringLiteral("Target ODS:"), tab), 2, 0);
        g->addWidget(ComboBox3, 2, 1, Qt::AlignLeft);
        g->addWidget(NewLabel(QStringLiteral("Target PageSize:"), tab), 3, 0);
        g->addWidget(ComboBox2, 3, 1, Qt::AlignLeft);
        g->setRowStretch(4, 1);
        JvPageControl1->addTab(tab, QStringLiteral("DownGrade Pre-ODS"));
    }
    v->addWidget(JvPageControl1, 1);

    // Design-time state; the settings read at creation override it.
    ComboBox4->setCurrentIndex(0);
    // These indices are positions in the lists built above, so reordering a list changes which
    // option they mark.
    CheckListBox2->item(4)->setCheckState(Qt::Checked); // Replace
    CheckListBox2->item(5)->setCheckState(Qt::Checked); // CreateNewDB
    ComboBox1->setCurrentIndex(3);                      // 8192
    ComboBox3->setCurrentIndex(2);                      // 11.1
    ComboBox2->setCurrentIndex(0);                      // <same as source>
    // The tabs are added as QuickPack 0, Backup 1, Restore 2 and DownGrade 3.
    JvPageControl1->setCurrentIndex(2);                 // Restore
    return page;
}

QWidget *TForm1::BuildMigratePage() {
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("JvPageMigrate"));
    auto *v = new QVBoxLayout(page);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(4);
    MigrateTitle = NewHeaderBand(QStringLiteral("Migrate (2 FBInstances)"), page);
    MigrateTitle->setObjectName(QStringLiteral("MigrateTitle"));
    v->addWidget(MigrateTitle);

    auto *g = new QGridLayout;
    g->setContentsMargins(8, 4, 8, 4);
    g->setHorizontalSpacing(6);
    g->setVerticalSpacing(5);
    // Columns 3 and 5 hold the user name and password fields and share the spare width.
    g->setColumnStretch(3, 1);
    g->setColumnStretch(5, 1);

    RadioButton1 = new QRadioButton(QStringLiteral("Backup"), page);
    RadioButton1->setObjectName(QStringLiteral("RadioButton1"));
    RadioButton2 = new QRadioButton(QStringLiteral("SQL"), page);
    RadioButton2->setObjectName(QStringLiteral("RadioButton2"));
    // Both radio buttons have the same parent and are auto-exclusive, so checking SQL unchecks
    // Backup. Backup starts checked.
    RadioButton1->setChecked(true);
    auto *by = new QHBoxLayout;
    by->addWidget(RadioButton1);
    by->addSpacing(12);
    by->addWidget(RadioButton2);
    by->addStretch(1);
    Button20 = NewButton("Button20", QStringLiteral("Migrate"), page, true);
    g->addWidget(NewLabel(QStringLiteral("Migrate by:"), page), 0, 0);
    // The method row spans columns 1 to 5; Button20 spans columns 6 and 7, aligned right.
    g->addLayout(by, 0, 1, 1, 5);
    g->addWidget(Button20, 0, 6, 1, 2, Qt::AlignRight);

    // One block per instance: a bold caption, the login row, then the database row.
    auto block = [&](int row, const QString &caption, QCheckBox *&localHost, const char *localHostName,
                     QLineEdit *&user, const char *userName, QLineEdit *&password, const char *passwordName,
                     QPushButton *&test, const char *testName, ButtonedEdit *&database,
                     const char *databaseName, ButtonedEdit::Image image, QPushButton *&ods,
                     const char *odsName) {
        g->addWidget(BoldLabel(caption, page), row, 0);
        localHost = NewCheckBox(localHostName, QStringLiteral("LocalHost"), page);
        user = NewEdit(userName, page);
        password = NewEdit(passwordName, page, true);
        test = NewButton(testName, QStringLiteral("Test"), page);
        database = NewButtonedEdit(databaseName, image, page);
        ods = NewButton(odsName, QStringLiteral("ODS"), page);
        g->addWidget(NewLabel(QStringLiteral("Server:"), page), row + 1, 0);
        g->addWidget(localHost, row + 1, 1);
        g->addWidget(NewLabel(QStringLiteral("DB UserName:"), page), row + 1, 2);
        g->addWidget(user, row + 1, 3);
        g->addWidget(NewLabel(QStringLiteral("DB Password:"), page), row + 1, 4);
        g->addWidget(password, row + 1, 5);
        g->addWidget(test, row + 1, 6);
        g->addWidget(NewLabel(QStringLiteral("DatabaseName::"), page), row + 2, 0);
        g->addWidget(database, row + 2, 1, 1, 5);
        g->addWidget(ods, row + 2, 6);
    };
    // Source takes rows 1 to 3, row 4 is a spacer at least 10 high, and Target takes rows 5 to 7.
    block(1, QStringLiteral("Source"), CheckBox2, "CheckBox2", Edit10, "Edit10", Edit11, "Edit11", Button18,
          "Button18", ButtonedEdit13, "ButtonedEdit13", ButtonedEdit::OpenImage, Button12, "Button12");
    g->setRowMinimumHeight(4, 10);
    block(5, QStringLiteral("Target"), CheckBox3, "CheckBox3", Edit13, "Edit13", Edit14, "Edit14", Button19,
          "Button19", ButtonedEdit15, "ButtonedEdit15", ButtonedEdit::SaveImage, Button13, "Button13");
    v->addLayout(g);
    v->addStretch(1);
    return page;
}

QWidget *TForm1::BuildToolsBand() {
    auto *band = new QWidget;
    band->setObjectName(QStringLiteral("ToolsBand"));
    // The tools band is fixed at 104 pixels high, like the page stack above it.
    band->setFixedHeight(104);
    auto *g = new QGridLayout(band);
    g->setContentsMargins(8, 6, 8, 6);
    g->setHorizontalSpacing(6);
    g->setVerticalSpacing(4);
    g->setColumnStretch(1, 1);
    ButtonedEdit7 = NewButtonedEdit("ButtonedEdit7", ButtonedEdit::OpenImage, band);
    StaticText1 = new QLabel(
        QStringLiteral("Firebird 1.0 (ODS 10.0), Firebird 1.5 (ODS 10.1)\n"
                       "Firebird 2.0 (ODS 11.0), Firebird 2.1 (ODS 11.1), Firebird 2.5 (ODS 11.2)\n"
                       "Firebird 3.0 (ODS 12.0), Firebird 3.0.4 POSIX Platform (ODS 12.2)"),
        band);
    StaticText1->setObjectName(QStringLiteral("StaticText1"));
    StaticText1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    CheckBox1 = NewCheckBox("CheckBox1", QStringLiteral("Save login parameters"), band);
    // The line break in the label's text puts it on two lines.
    g->addWidget(NewLabel(QStringLiteral("LocalDirectory\nFirebirdBin:"), band), 0, 0);
    g->addWidget(ButtonedEdit7, 0, 1);
    g->addWidget(CheckBox1, 0, 2);
    // The version notes span columns 1 and 2 under the directory field and take the band's spare
    // height.
    g->addWidget(StaticText1, 1, 1, 1, 2);
    g->setRowStretch(1, 1);
    return band;
}

void TForm1::BuildStatusBar() {
    StatusBar1 = statusBar();
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    // Panels of fixed widths side by side; those beyond the window's right edge are cut off
    // rather than forcing the window wider.
    static const int widths[6] = {200, 200, 200, 250, 250, 50};
    static const char *const texts[6] = {
        "Start:", "Duration:", "Setrver:", "Implementation:", "Version:", ""};
    auto *strip = new QWidget(StatusBar1);
    strip->setObjectName(QStringLiteral("StatusPanels"));
    // Panels are placed by hand: x adds up the widths, and each panel is 2 pixels narrower than
    // its slot to leave a gap. Panels start at 0, 200, 400, 600, 850 and 1100, and panel 3 is 248
    // wide.
    int x = 0;
    int height = 0;
    for (int i = 0; i < 6; ++i) {
        auto *panel = new QLabel(QString::fromLatin1(texts[i]), strip);
        panel->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        panel->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
        panel->setContentsMargins(2, 0, 2, 0);
        height = std::max(height, panel->sizeHint().height());
        panel->setGeometry(x, 0, widths[i] - 2, panel->sizeHint().height());
        x += widths[i];
        StatusPanels[i] = panel;
    }
    // The strip has no layout, so its height is pinned to the tallest label's hint; otherwise the
    // status bar would not reserve room for the panels.
    strip->setMinimumSize(0, height);
    strip->setMaximumHeight(height);
    StatusBar1->addWidget(strip, 1);
}

void TForm1::BuildDialogs() {
    // Each dialog is created once, parented to the window and reused; DialogExec runs it and reads
    // the chosen file.
    OpenDialog1 = new QFileDialog(this);
    OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
    OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
    // The open dialog accepts only an existing file, while the save dialog below also accepts a
    // new name.
    OpenDialog1->setFileMode(QFileDialog::ExistingFile);
    OpenDialog1->setSizeGripEnabled(true);

    SaveDialog1 = new QFileDialog(this);
    SaveDialog1->setObjectName(QStringLiteral("SaveDialog1"));
    SaveDialog1->setAcceptMode(QFileDialog::AcceptSave);
    SaveDialog1->setFileMode(QFileDialog::AnyFile);
    SaveDialog1->setSizeGripEnabled(true);

    JvBrowseForFolderDialog1 = new QFileDialog(this);
    JvBrowseForFolderDialog1->setObjectName(QStringLiteral("JvBrowseForFolderDialog1"));
    JvBrowseForFolderDialog1->setAcceptMode(QFileDialog::AcceptOpen);
    JvBrowseForFolderDialog1->setFileMode(QFileDialog::Directory);
    // Folders only, and no new-folder button.
    JvBrowseForFolderDialog1->setOptions(QFileDialog::ShowDirsOnly | QFileDialog::ReadOnly);
}

void TForm1::WireHandlers() {
    // Every handler is wrapped in a lambda, so the signals' own arguments, such as clicked's
    // checked flag, are dropped.
    connect(MIPack, &QAction::triggered, this, [this] { MIPackClick(); });
    connect(MIMigrateMigrate, &QAction::triggered, this, [this] { MIMigrateMigrateClick(); });
    connect(MIReadMe, &QAction::triggered, this, [this] { MIReadMeClick(); });
    connect(MIWemVeltrasol, &QAction::triggered, this, [this] { MIWemVeltrasolClick(); });
    connect(MIWebFirebird, &QAction::triggered, this, [this] { MIWebFirebirdClick(); });
    connect(MIAbout, &QAction::triggered, this, [this] { MIAboutClick(); });

    // Each Test button passes itself to its handler.
    connect(Button14, &QPushButton::clicked, this, [this] { Button14Click(Button14); });
    connect(Button18, &QPushButton::clicked, this, [this] { Button18Click(Button18); });
    connect(Button19, &QPushButton::clicked, this, [this] { Button19Click(Button19); });
    connect(Button5, &QPushButton::clicked, this, [this] { Button5Click(); });
    connect(Button6, &QPushButton::clicked, this, [this] { Button6Click(); });
    connect(Button7, &QPushButton::clicked, this, [this] { Button7Click(); });
    connect(Button8, &QPushButton::clicked, this, [this] { Button8Click(); });
    connect(Button9, &QPushButton::clicked, this, [this] { Button9Click(); });
    connect(Button12, &QPushButton::clicked, this, [this] { Button12Click(); });
    connect(Button13, &QPushButton::clicked, this, [this] { Button13Click(); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
    connect(Button4, &QPushButton::clicked, this, [this] { Button4Click(); });
    connect(Button20, &QPushButton::clicked, this, [this] { Button20Click(); });

    connect(ButtonedEdit1, &ButtonedEdit::Exit, this, [this] { ButtonedEdit1Exit(); });
    connect(ButtonedEdit3, &ButtonedEdit::Exit, this, [this] { ButtonedEdit3Exit(); });
    connect(ButtonedEdit13, &ButtonedEdit::Exit, this, [this] { ButtonedEdit13Exit(); });
    connect(CheckBox4, &QCheckBox::clicked, this, [this] { CheckBox4Click(); });
    connect(CheckBox5, &QCheckBox::clicked, this, [this] { CheckBox5Click(); });
    connect(CheckBox1, &QCheckBox::clicked, this, [this] { CheckBox1Click(); });

    // The four open-database fields share one handler. Each lambda captures its own edit, so the
    // handler knows which field's button was pressed.
    for (ButtonedEdit *e : {ButtonedEdit21, ButtonedEdit1, ButtonedEdit5, ButtonedEdit13})
        connect(e, &ButtonedEdit::RightButtonClick, this,
                [this, e] { OpenDatabaseButtonedEditRightButtonClick(e); });
    connect(ButtonedEdit3, &ButtonedEdit::RightButtonClick, this,
            [this] { OpenBackupFileButtonedEditRightButtonClick(ButtonedEdit3); });
    for (ButtonedEdit *e : {ButtonedEdit4, ButtonedEdit6, ButtonedEdit15})
        connect(e, &ButtonedEdit::RightButtonClick, this,
                [this, e] { SaveDatabaseButtonedEditRightButtonClick(e); });
    connect(ButtonedEdit2, &ButtonedEdit::RightButtonClick, this,
            [this] { SaveBackupFileButtonedEditRightButtonClick(ButtonedEdit2); });
    connect(ButtonedEdit7, &ButtonedEdit::RightButtonClick, this,
            [this] { OpenFolderButtonedEditRightButtonClick(ButtonedEdit7); });
    // The tools are looked for in the directory the field shows at the moment an operation runs.
    connect(ButtonedEdit7, &QLineEdit::textChanged, this,
            [this](const QString &text) { FirebirdBin = text.toStdString(); });
}

// --- Creation and closing ---

void TForm1::FormCreate() {
    ReadWindowPlacement();

    namespace fs = std::filesystem;
    // sep is the platform's preferred separator as a one-character string, '\\' on Windows and '/'
    // elsewhere.
    const std::string sep(1, static_cast<char>(fs::path::preferred_separator));
    Path = fs::path(ExePath).parent_path().string();
    // Path always ends in a separator, e.g. "/opt/t/torvan" gives "/opt/t/".
    if (Path.empty() || Path.back() != sep[0])
        Path += sep;
    TempPath = Path + "temp";
    std::error_code ec;
    // The error_code overloads report failure through ec instead of throwing, so a missing or
    // unwritable temp directory does not stop the window from opening.
    if (!fs::is_directory(TempPath, ec))
        fs::create_directory(TempPath, ec); // a failure shows later
    // TempPath also ends in a separator, e.g. "/opt/t/temp/", so file names can be appended
    // directly.
    TempPath += sep;

    // The suffix is added to the caption only when it is not empty.
    const std::string suffix = EmbededCaptionSuffix(ExePath, sep[0]);
    if (!suffix.empty())
        setWindowTitle(windowTitle() + Q(suffix));

    // Settings are read once Path is known and after the window placement has been read.
    ReadSettings();

    FormatSettings = SqlFormatSettings();
}

void TForm1::FormClose() {
    // Settings are written on every close; closeEvent accepts the close unconditionally.
    WriteSettings();
}

void TForm1::closeEvent(QCloseEvent *event) {
    FormClose();
    event->accept();
}

QRect TForm1::WorkArea() const {
    // When WorkAreaOverride is set, it replaces the screen lookup.
    if (WorkAreaOverride)
        return *WorkAreaOverride;
    const QScreen *s = screen();
    if (!s)
        s = QGuiApplication::primaryScreen();
    // The lookup tries the window's screen, then the primary screen, and finally a rectangle of
    // the designed size at the origin.
    return s ? s->availableGeometry() : QRect(0, 0, DesignedClientWidth, DesignedClientHeight);
}

void TForm1::DefaultPlacement() {
    const QRect wa = WorkArea();
    // The rectangle comes from DefaultPlacementRect, given the work area and the designed size
    // including the menu bar's height.
    const PlacementRect r =
        DefaultPlacementRect({wa.left(), wa.top(), wa.width(), wa.height()}, DesignedClientWidth,
                             DesignedClientHeight + MainMenu1->sizeHint().height());
    resize(r.Width, r.Height);
    move(r.Left, r.Top);
}

bool TForm1::eventFilter(QObject *watched, QEvent *event) {
    // A double click on the log is consumed (true is returned), so the text edit never sees it;
    // only Memo1DblClick runs.
    if (watched == Memo1->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        Memo1DblClick();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

// --- Log and status bar ---

void TForm1::Log(const std::string &str, bool timeStamp) {
    // With timeStamp set, the line is prefixed with LogTimeStamp of the current time.
    const QString line = Q(timeStamp ? LogTimeStamp(Now()) + str : str);
    // Written through a cursor: appendPlainText drops an empty first line.
    QTextCursor cursor(Memo1->document());
    cursor.movePosition(QTextCursor::End);
    // The first line goes into the document's existing empty block; each later line opens a new
    // block. An empty first line therefore still counts as one line.
    if (logLineCount_ > 0)
        cursor.insertBlock();
    cursor.insertText(line);
    ++logLineCount_;
    // Keep the newest line in view, scrolled to its start.
    QTextCursor last(Memo1->document()->lastBlock());
    // Setting the cursor to the last block and then resetting the horizontal scroll shows the
    // newest line from its first column.
    Memo1->setTextCursor(last);
    Memo1->ensureCursorVisible();
    Memo1->horizontalScrollBar()->setValue(0);
}

void TForm1::LogClear() {
    // The text and the counter are cleared together; LogLines relies on the counter to tell an
    // empty log from one empty line.
    Memo1->clear();
    logLineCount_ = 0;
}

QStringList TForm1::LogLines() const {
    // With no lines, an empty list is returned, whereas split would give one empty string. After
    // logging one empty line, the count is 1 and the result is a list holding "".
    if (logLineCount_ == 0)
        return {};
    return Memo1->toPlainText().split(QLatin1Char('\n'));
}

void TForm1::SetSBStart(TDateTime dt) {
    // NoTime leaves just "Start: " in the panel.
    StatusPanels[0]->setText(Q("Start: " + (dt == NoTime ? std::string() : DateTimeToStr(dt))));
}

void TForm1::SetSBDuration(TDateTime dt, bool processMessages) {
    StatusPanels[1]->setText(Q("Duration: " + (dt == NoTime ? std::string() : FormatDuration(dt))));
    // With processMessages set, pending events run, so the panel repaints during a long operation.
    if (processMessages)
        QCoreApplication::processEvents();
}

void TForm1::SetSBServerImplementationVersion(const ServerVersionInfo *sender, bool embeded) {
    // A null sender blanks the server, implementation and version panels together. embeded appends
    // " (embeded)" to the version.
    StatusPanels[2]->setText(Q("Server: " + (sender ? sender->ServerName : std::string())));
    StatusPanels[3]->setText(Q("Implementation: " + (sender ? sender->ServerImplementation : std::string())));
    StatusPanels[4]->setText(
        Q("Version: " + (sender ? sender->ServerVersion : std::string()) + (embeded ? " (embeded)" : "")));
}

std::string TForm1::StatusText(int panel) const {
    // A panel number outside 0 to 5 gives an empty text instead of indexing past the array.
    if (panel < 0 || panel > 5)
        return "";
    return StatusPanels[panel]->text().toStdString();
}

// --- Messages ---

void TForm1::MsgInf(const std::string &str, bool silent) {
    // silent only drops the icon; the box is still shown and still waits for the user.
    Presenter->Information(this, Q(ExpandNewLines(str)), !silent);
}

void TForm1::MsgErr(const std::string &str) {
    Presenter->Warning(this, Q(ExpandNewLines(str)));
}

int TForm1::MsgConfOkCancel(const std::string &str) {
    // The result is the presenter's: 1 for Ok, 2 otherwise.
    return Presenter->Confirmation(this, Q(ExpandNewLines(str)));
}

void TForm1::ReportError(const std::string &text) {
    // Unlike the three methods above, the text is passed without ExpandNewLines.
    Presenter->Error(this, Q(text));
}

// --- Window state ---

void TForm1::EnableControls(bool enabled) {
    // The window's own push buttons only: the dialogs it owns manage theirs.
    for (QPushButton *button : findChildren<QPushButton *>())
        if (button->window() == this)
            button->setEnabled(enabled);
    // The window's own flag is set last. While it is false, every child is disabled, and
    // ButtonedEdit's focus-out does not emit Exit.
    setEnabled(enabled);
}

void TForm1::ShowBusyCursor() {
    // One screen-wide cursor, not a stack: repeated calls do not need as many restores.
    if (QApplication::overrideCursor())
        QApplication::changeOverrideCursor(Qt::WaitCursor);
    else
        QApplication::setOverrideCursor(Qt::WaitCursor);
}

void TForm1::ShowNormalCursor() {
    // The cursor is restored until none is left, so any number of earlier override calls is undone
    // at once.
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
}

void TForm1::FocusEdit(QWidget *edit) {
    auto *line = qobject_cast<QLineEdit *>(edit);
    if (!line)
        return;
    // OtherFocusReason is passed to setFocus, and the deselect afterwards clears any selected text
    // in the field.
    line->setFocus(Qt::OtherFocusReason);
    line->deselect();
}

void TForm1::MIPackClick() {
    // Index 0 is the pack page.
    JvPageList1->setCurrentIndex(0);
}

void TForm1::MIMigrateMigrateClick() {
    // Index 1 is the migrate page.
    JvPageList1->setCurrentIndex(1);
}

} // namespace torvan
