// The main window's help commands: read-me, web sites, About, the log opened in an editor.
#include "gui_form1.h"
#include "help.h"

namespace torvan {

void TForm1::ShellExecute(const std::string &command, const std::string &parameters) {
    const ShellOpenResult result = ShellOpen(command, parameters);
    if (!result.Ok)
        MsgErr(ShellFailureMessage(command, result.ErrorText));
}

void TForm1::Memo1DblClick() {
    const QStringList lines = LogLines();
    if (lines.isEmpty()) {
        MsgInf("Log is empty.", true);
        return;
    }
    Guarded([&] {
        std::vector<std::string> text;
        text.reserve(static_cast<size_t>(lines.size()));
        for (const QString &line : lines)
            text.push_back(line.toStdString());
        const std::string file = TempPath + kLogFileName;
        SaveLinesToFile(text, file);
        ShellExecute(file, "");
    });
}

void TForm1::MIReadMeClick() {
    // The read-me is installed beside the program; the process's current directory may be anywhere.
    ShellExecute(Path + kReadMeFileName, "");
}

void TForm1::MIWemVeltrasolClick() {
    ShellExecute(kWebVeltrasol, "");
}

void TForm1::MIWebFirebirdClick() {
    ShellExecute(kWebFirebird, "");
}

void TForm1::MIAboutClick() {
    MsgInf(AboutText(ProgramBuildDate()), true);
}

} // namespace torvan
