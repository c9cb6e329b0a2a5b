/*
 * Builds the movie properties dialog and the PC-configuration viewer, and turns a PC-information
 * XML file into an HTML page with libxslt. The properties dialog's button picks a stylesheet and
 * hands both paths to TPCConfigForm::Navigate. Navigate shows TransformPCInfo's page in a browser
 * that loads no resources. TransformPCInfo sets restrictive security prefs and a refusing loader
 * process-wide for the length of one transform, then restores them. Whenever no page comes out, it
 * falls back to the escaped raw text of the file.
 */
#include "editor/mainform/propertiesform.h"

#include <libxml/parser.h>
#include <libxslt/documents.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "diagnostics/log.h"
#include "platform/common/paths.h"
#include "platform/common/text.h"
#include "windows/movietext.h"

namespace qx::editor {

namespace {

// Only the page itself is shown: no image, style or link target is fetched.
class TClosedBrowser : public QTextBrowser {
 public:
  using QTextBrowser::QTextBrowser;
  // An empty QVariant for every resource type leaves images, style sheets and linked documents
  // blank.
  QVariant loadResource(int, const QUrl&) override { return {}; }
};

// Every document the stylesheet asks for (document(), imports) is refused
// here: the call gets nothing and the page is still made.
xmlDocPtr NoDocuments(const xmlChar* uri, xmlDictPtr, int, void*, xsltLoadType) {
  // A null URI is logged as an empty string rather than passed to the format.
  LogWarning("%s refused to load %s", QX_FUNC, uri ? reinterpret_cast<const char*>(uri) : "");
  return nullptr;
}

int Forbid(xsltSecurityPrefsPtr, xsltTransformContextPtr, const char* value) {
  LogWarning("%s refused access to %s", QX_FUNC, value ? value : "");
  // Returning 0 tells libxslt the operation is denied.
  return 0;
}

// Frees the held document at scope exit; setting p back to nullptr hands ownership elsewhere.
struct XmlDoc {
  xmlDocPtr p = nullptr;
  ~XmlDoc() {
    if (p) xmlFreeDoc(p);
  }
};

// No network, no external entities or DTDs: the file alone.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOCDATA;

}  // namespace

std::string TransformPCInfo(const std::string& xmlFile, const std::string& xslFile) {
  std::ifstream in(xmlFile, std::ios::binary);
  std::stringstream raw;
  if (in) raw << in.rdbuf();
  // A file that cannot be opened or is empty gets this page; the name is escaped because it goes
  // into HTML.
  if (!in || raw.str().empty())
    return "<html><body><p>The file \"" + HtmlEscape(xmlFile) + "\" cannot be read.</p></body></html>";

  XmlDoc doc;
  // The file is parsed from the bytes already read, not reopened; the file name serves only as the
  // document's base URL.
  doc.p = xmlReadMemory(raw.str().data(), static_cast<int>(raw.str().size()), xmlFile.c_str(), nullptr, kParseOptions);
  // The fallback page is the whole file, escaped, inside a pre block.
  auto asText = [&] { return "<html><body><pre>" + HtmlEscape(raw.str()) + "</pre></body></html>"; };
  if (!doc.p) {
    LogWarning("%s %s is no well-formed XML", QX_FUNC, xmlFile.c_str());
    return asText();
  }

  // Writing files or folders and the network are forbidden outright; reads
  // go to a loader that hands out nothing.
  xsltSecurityPrefsPtr sec = xsltNewSecurityPrefs();
  // Only the write and network options get Forbid; reads are left to the loader set below.
  for (xsltSecurityOption o : {XSLT_SECPREF_WRITE_FILE, XSLT_SECPREF_CREATE_DIRECTORY, XSLT_SECPREF_WRITE_NETWORK})
    xsltSetSecurityPrefs(sec, o, Forbid);
  // The previous default is kept so that it can be put back once the transform is over.
  xsltSecurityPrefsPtr oldDefault = xsltGetDefaultSecurityPrefs();
  xsltSetDefaultSecurityPrefs(sec);
  // The loader is process-wide as well and is reset to the library's own at the end.
  xsltSetLoaderFunc(NoDocuments);

  std::string page;
  XmlDoc xsl;
  xsl.p = xmlReadFile(xslFile.c_str(), nullptr, kParseOptions);
  // If parsing the stylesheet fails, xsl still owns the document and frees it at scope end.
  xsltStylesheetPtr style = xsl.p ? xsltParseStylesheetDoc(xsl.p) : nullptr;
  if (style) {
    xsl.p = nullptr;  // the stylesheet owns it now
    xsltTransformContextPtr ctxt = xsltNewTransformContext(style, doc.p);
    if (ctxt) {
      // The context gets the same prefs and parse options, so documents touched during the
      // transform follow the same rules.
      xsltSetCtxtSecurityPrefs(sec, ctxt);
      xsltSetCtxtParseOptions(ctxt, kParseOptions);
      xmlDocPtr result = xsltApplyStylesheetUser(style, doc.p, nullptr, nullptr, nullptr, ctxt);
      if (result) {
        xmlChar* out = nullptr;
        int len = 0;
        // The page is taken only when saving succeeds and yields a buffer; exactly len bytes are
        // copied.
        if (xsltSaveResultToString(&out, &len, result, style) == 0 && out) page.assign(reinterpret_cast<char*>(out), len);
        xmlFree(out);
        xmlFreeDoc(result);
      }
      xsltFreeTransformContext(ctxt);
    }
    xsltFreeStylesheet(style);
  } else {
    LogWarning("%s no usable stylesheet %s", QX_FUNC, xslFile.c_str());
  }
  // Settings are restored before sec is freed, so the default never points at freed prefs.
  xsltSetLoaderFunc(nullptr);
  xsltSetDefaultSecurityPrefs(oldDefault);
  xsltFreeSecurityPrefs(sec);
  // Any failure, or a transform that produces nothing, shows the raw XML instead.
  return page.empty() ? asText() : page;
}

std::string PackagePCInfoFile(const std::vector<std::string>& unpackedFiles) {
  const QString wanted = "Information about this PC.xml";
  for (const std::string& f : unpackedFiles)
    if (QString::fromStdString(paths::BaseName(f)).endsWith(wanted, Qt::CaseInsensitive)) return f;
  return {};
}

// ------------------------------------------------------------ properties

TPropertiesForm::TPropertiesForm(QWidget* owner) : QDialog(owner) {
  setObjectName("PropertiesForm");
  setWindowTitle("Properties");
  setWindowFlag(Qt::WindowStaysOnTopHint);
  resize(390, 365);
  auto* col = new QVBoxLayout(this);

  auto* info = new QGroupBox(" Movie information ", this);
  auto* g1 = new QGridLayout(info);
  edtTitle = new QLineEdit("Untitled", info);
  edtTitle->setObjectName("edtTitle");
  edtTitle->setMaxLength(50);
  edtRecordedBy = new QLineEdit(info);
  edtRecordedBy->setObjectName("edtRecordedBy");
  edtRecordedBy->setMaxLength(100);
  mNotes = new QPlainTextEdit(info);
  mNotes->setObjectName("mNotes");
  g1->addWidget(new QLabel("Title:", info), 0, 0);
  g1->addWidget(edtTitle, 0, 1);
  g1->addWidget(new QLabel("Recorded by:", info), 1, 0);
  g1->addWidget(edtRecordedBy, 1, 1);
  g1->addWidget(new QLabel("Notes:", info), 2, 0, Qt::AlignTop);
  g1->addWidget(mNotes, 2, 1);
  col->addWidget(info);

  auto* other = new QGroupBox(" Other Details ", this);
  auto* g2 = new QGridLayout(other);
  int row = 0;
  auto value = [&](const char* caption, const char* name) {
    auto* l = new QLabel(other);
    l->setObjectName(name);
    g2->addWidget(new QLabel(caption, other), row, 0);
    g2->addWidget(l, row++, 1);
    return l;
  };
  VersionLabel = value("Recorder version:", "VersionLabel");
  ResLabel = value("Screen size:", "ResLabel");
  FramesLabel = value("Length:", "FramesLabel");
  SizeLabel = value("Movie size:", "SizeLabel");
  RateLabel = value("Frame rate:", "RateLabel");
  ChangeRate = new QPushButton("Change...", other);
  ChangeRate->setObjectName("ChangeRate");
  ChangeRate->setVisible(false);
  // The hidden button closes with kChangeRate (4) as the exec result, apart from Accepted (1) and
  // Rejected (0).
  connect(ChangeRate, &QPushButton::clicked, this, [this] { done(kChangeRate); });
  btnPCConfig = new QPushButton("PC Configuration", other);
  btnPCConfig->setObjectName("btnPCConfig");
  connect(btnPCConfig, &QPushButton::clicked, this, [this] { btnPCConfigClick(); });
  g2->addWidget(ChangeRate, row, 0);
  g2->addWidget(btnPCConfig, row, 1, Qt::AlignRight);
  col->addWidget(other);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  OK = new QPushButton("OK", this);
  OK->setObjectName("OK");
  OK->setDefault(true);
  Cancel = new QPushButton("Cancel", this);
  Cancel->setObjectName("Cancel");
  connect(OK, &QPushButton::clicked, this, &QDialog::accept);
  connect(Cancel, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addWidget(OK);
  buttons->addWidget(Cancel);
  col->addLayout(buttons);
}

void TPropertiesForm::accept() {
  // The fields are checked title, recorded-by, notes; the first refusal keeps the dialog open and
  // skips the rest.
  if (!windows::MovieKeepsText(this, edtTitle) || !windows::MovieKeepsText(this, edtRecordedBy) ||
      !windows::MovieKeepsText(this, mNotes))
    return;
  QDialog::accept();
}

void TPropertiesForm::btnPCConfigClick() {
  // A movie without a PC-information file makes the button do nothing.
  if (PCInfoFile.empty()) return;
  // The package's own stylesheet, else ours from the program's folder.
  std::string xsl = paths::Join(std::filesystem::path(PCInfoFile).parent_path().string(), StyleSheetName);
  // If neither file exists the program-folder path is still passed, and TransformPCInfo then shows
  // the raw XML.
  if (!std::filesystem::exists(xsl)) xsl = paths::Join(paths::ProgramDir(), StyleSheetName);
  // The viewer is modal and destroyed when this method returns.
  TPCConfigForm form(this);
  form.Navigate(PCInfoFile, xsl);
  form.exec();
}

TPCConfigForm::TPCConfigForm(QWidget* owner) : QDialog(owner) {
  setObjectName("PCConfigForm");
  setWindowTitle("PC Configuration");
  setWindowFlags(Qt::Tool | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
  resize(654, 544);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  // TClosedBrowser keeps the page from fetching anything, and links are not followed either.
  XMLBrowser = new TClosedBrowser(this);
  XMLBrowser->setObjectName("XMLBrowser");
  XMLBrowser->setOpenLinks(false);
  XMLBrowser->setOpenExternalLinks(false);
  col->addWidget(XMLBrowser, 1);
  auto* panel = new QWidget(this);
  panel->setFixedHeight(41);
  auto* row = new QHBoxLayout(panel);
  row->addStretch();
  btnCancel = new QPushButton("Close", panel);
  btnCancel->setObjectName("btnCancel");
  btnCancel->setDefault(true);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  row->addWidget(btnCancel);
  col->addWidget(panel);
}

void TPCConfigForm::Navigate(const std::string& xmlFile, const std::string& xslFile) {
  // The transformed page is read as UTF-8.
  XMLBrowser->setHtml(QString::fromUtf8(TransformPCInfo(xmlFile, xslFile).c_str()));
}

}  // namespace qx::editor
