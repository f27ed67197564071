// The main window's settings: placement and every stored option read at creation, written at
// closing, and the stored logins erased when "Save login parameters" is switched off.
#include <QListWidget>

#include "gui_form1.h"
#include "settings_file.h"

namespace torvan {

namespace {

QString Q(const std::string &s) {
    return QString::fromStdString(s);
}
std::string S(const QString &s) {
    return s.toStdString();
}

// Stops at the smaller of N and the list's length. With N = 9 and 7 items, items 0–6 are set and
// flags 7–8 are ignored; extra list items keep their state.
template <size_t N> void SetChecks(QListWidget *list, const std::array<bool, N> &checks) {
    for (size_t i = 0; i < N && static_cast<int>(i) < list->count(); ++i)
        list->item(static_cast<int>(i))->setCheckState(checks[i] ? Qt::Checked : Qt::Unchecked);
}

template <size_t N> std::array<bool, N> Checks(const QListWidget *list) {
    // Value-initialised to false, so positions beyond the list's length read as unticked.
    std::array<bool, N> checks{};
    for (size_t i = 0; i < N && static_cast<int>(i) < list->count(); ++i)
        checks[i] = list->item(static_cast<int>(i))->checkState() == Qt::Checked;
    return checks;
}

} // namespace

void TForm1::ReadWindowPlacement() {
    // Ini is created only here. ReadSettings, WriteSettings and CheckBox1Click all dereference it,
    // so this must run first.
    Ini = std::make_shared<SettingsFile>(SettingsFilePathFor(ExePath));
    // Anything but four integers is ignored; a stored place is taken as it stands, even off every screen.
    if (const auto rect = ParseWindowSize(Ini->ReadString("Desktop", "Size", "")))
        setGeometry(rect->Left, rect->Top, rect->Width, rect->Height);
    else
        DefaultPlacement();
}

void TForm1::ReadSettings() {
    const StoredSettings s = ReadStoredSettings(*Ini);
    JvPageList1->setCurrentIndex(s.PageIndex);
    JvPageControl1->setCurrentIndex(s.PackPageIndex);

    Edit3->setText(Q(s.PackServer));
    Edit1->setText(Q(s.PackUserName));
    Edit2->setText(Q(s.PackPassword));

    ComboBox4->setCurrentIndex(s.OriginaDatabase);
    SetChecks(CheckListBox3, s.QuickPackOptions);

    SetChecks(CheckListBox1, s.BackupOptions);
    CheckBox4->setChecked(s.BackupSQL);
    // Called directly after restoring the box, so the option list's enabled state and colour match
    // it.
    CheckBox4Click();

    SetChecks(CheckListBox2, s.RestoreOptions);
    ComboBox1->setCurrentIndex(s.RestorePageSizeIndex);
    CheckBox5->setChecked(s.RestoreSQL);
    CheckBox5Click();

    ComboBox3->setCurrentIndex(s.TargetODSIndex);
    ComboBox2->setCurrentIndex(s.TargetPageSizeIndex);

    (s.MigrateBySQL ? RadioButton2 : RadioButton1)->setChecked(true);
    CheckBox2->setChecked(s.SourceLocalHost);
    Edit10->setText(Q(s.SourceUserName));
    Edit11->setText(Q(s.SourcePassword));
    CheckBox3->setChecked(s.TargetLocalHost);
    Edit13->setText(Q(s.TargetUserName));
    Edit14->setText(Q(s.TargetPassword));

    ButtonedEdit7->setText(Q(s.FirebirdBin));
    // The tools folder goes both into its field and into the host's shared state read by the
    // operations.
    FirebirdBin = s.FirebirdBin;
    CheckBox1->setChecked(s.SaveLoginParameters);
    FixFSSCharacterSet = s.FixFSSCharacterSet;
    // These two values go only to the host's state, with no control. The StoredSettings built in
    // WriteSettings assigns neither.
    DefaultPassword = s.DefaultPassword;
}

void TForm1::WriteSettings() {
    StoredSettings s;
    // The normal-state rectangle, also when the window closes maximised or minimised.
    const QRect normal = normalGeometry().isValid() ? normalGeometry() : geometry();
    s.Size = WindowRect{normal.left(), normal.top(), normal.width(), normal.height()};
    s.PageIndex = JvPageList1->currentIndex();
    s.PackPageIndex = JvPageControl1->currentIndex();

    s.PackServer = S(Edit3->text());
    s.PackUserName = S(Edit1->text());
    s.PackPassword = S(Edit2->text());

    s.OriginaDatabase = ComboBox4->currentIndex();
    // The counts 2, 7 and 9 must match the std::array sizes of the StoredSettings fields, or the
    // assignments do not compile.
    s.QuickPackOptions = Checks<2>(CheckListBox3);

    s.BackupOptions = Checks<7>(CheckListBox1);
    s.BackupSQL = CheckBox4->isChecked();

    s.RestoreOptions = Checks<9>(CheckListBox2);
    s.RestorePageSizeIndex = ComboBox1->currentIndex();
    s.RestoreSQL = CheckBox5->isChecked();

    s.TargetODSIndex = ComboBox3->currentIndex();
    s.TargetPageSizeIndex = ComboBox2->currentIndex();

    s.MigrateBySQL = RadioButton2->isChecked();
    s.SourceLocalHost = CheckBox2->isChecked();
    s.SourceUserName = S(Edit10->text());
    s.SourcePassword = S(Edit11->text());
    s.TargetLocalHost = CheckBox3->isChecked();
    s.TargetUserName = S(Edit13->text());
    s.TargetPassword = S(Edit14->text());

    s.FirebirdBin = S(ButtonedEdit7->text());
    s.SaveLoginParameters = CheckBox1->isChecked();

    // A settings file that cannot be written is reported; the window still closes.
    Guarded([&] { WriteStoredSettings(*Ini, s); });
}

void TForm1::CheckBox1Click() {
    // Only unticking acts; ticking the box changes nothing until the settings are next written.
    if (CheckBox1->isChecked())
        return;
    Guarded([&] { EraseLoginParameters(*Ini); });
}

} // namespace torvan
