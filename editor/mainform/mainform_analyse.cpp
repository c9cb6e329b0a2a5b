// Tools > Other > "Analyse Movie".
#include "diagnostics/log.h"
#include "editor/mainform/analyseform.h"
#include "editor/mainform/mainform.h"
#include "editor/mainform/playerdocument.h"

namespace qx::editor {

void TMainForm::AnalyseMovie1Click() {
  if (!Player || !Player->IsOpen()) return;
  MkPlayer& doc = Player->Doc();
  // The report reads the files: a modified movie is offered for saving first.
  if (!doc.QuerySave()) return;
  TAnalyseForm form(this, doc, TAnalyseForm::TemplatePath());
  form.exec();
}

}  // namespace qx::editor
