// Tools > Other > "Analyse Movie".
#include "diagnostics/log.h"
#include "editor/mainform/analyseform.h"
#include "editor/mainform/mainform.h"
#include "editor/mainform/playerdocument.h"

namespace qx::editor {

void TMainForm::AnalyseMovie1Click() {
  if (!Player || !Player->IsOpen()) return;
  MkPlayer& doc = Player->Doc();
  // The report reads the files: a modified movie is offered for saving
  // first; declined, the changes stay unsaved and the movie modified.
  if (doc.fModified &&
      AppMessageBox("The movie was modified.\r\nYou should save all changes in order to make the correct "
                    "analysis.\r\nSave movie?",
                    "Warning", ui::Icon::Question, ui::Buttons::YesNo, this) == ui::Answer::Yes)
    (void)doc.SaveFile();  // a failure shows its own box; the report reads the file as it is
  TAnalyseForm form(this, doc, TAnalyseForm::TemplatePath());
  form.exec();
}

}  // namespace qx::editor
