// kv_officeuser: the user at a workbook the program left open, as a process
// of its own (as the user's keyboard is). It joins the office on the
// program's pipe and works on the office's spreadsheet:
//   kv_officeuser <pipe> <office program folder> language
//     prints the spreadsheet's language ("cs-CZ");
//   kv_officeuser <pipe> <office program folder> type <cell> <text> ...
//     types each text into its cell ("H1") through the office's own input of
//     a cell, and presses Enter;
//   kv_officeuser <pipe> <office program folder> new <cell> <text> ...
//     opens a new spreadsheet of the user's own in the office and types into
//     it.
// Exit status 0 when done, 1 with the office's message on stderr otherwise.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/bridge/UnoUrlResolver.hpp>
#include <com/sun/star/container/XEnumeration.hpp>
#include <com/sun/star/container/XEnumerationAccess.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/frame/DispatchHelper.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/frame/XDispatchProvider.hpp>
#include <com/sun/star/frame/XFrame.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/lang/Locale.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/table/XCellRange.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>
#include <com/sun/star/view/XSelectionSupplier.hpp>
#include <cppuhelper/bootstrap.hxx>
#include <rtl/bootstrap.hxx>

namespace css = com::sun::star;
using css::uno::Reference;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;

namespace {

rtl::OUString Ou(const std::string& utf8) {
  return rtl::OUString(utf8.data(), static_cast<sal_Int32>(utf8.size()), RTL_TEXTENCODING_UTF8);
}

std::string Utf8(const rtl::OUString& s) { return rtl::OUStringToOString(s, RTL_TEXTENCODING_UTF8).getStr(); }

Reference<css::sheet::XSpreadsheetDocument> Spreadsheet(const Reference<css::frame::XDesktop2>& desktop) {
  Reference<css::sheet::XSpreadsheetDocument> doc;
  auto e = desktop->getComponents()->createEnumeration();
  while (!doc.is() && e->hasMoreElements()) doc.set(e->nextElement(), UNO_QUERY);
  if (!doc.is()) throw css::uno::RuntimeException("the office holds no spreadsheet");
  return doc;
}

void Type(const Reference<css::uno::XComponentContext>& remote, const Reference<css::sheet::XSpreadsheetDocument>& doc,
          const std::string& cell, const std::string& text) {
  Reference<css::table::XCellRange> sheet(
      Reference<css::container::XIndexAccess>(doc->getSheets(), UNO_QUERY_THROW)->getByIndex(0), UNO_QUERY_THROW);
  Reference<css::frame::XController> controller =
      Reference<css::frame::XModel>(doc, UNO_QUERY_THROW)->getCurrentController();
  Reference<css::view::XSelectionSupplier>(controller, UNO_QUERY_THROW)
      ->select(css::uno::Any(sheet->getCellRangeByName(Ou(cell))));
  css::beans::PropertyValue arg;
  arg.Name = "StringName";
  arg.Value <<= Ou(text);
  css::frame::DispatchHelper::create(remote)->executeDispatch(
      Reference<css::frame::XDispatchProvider>(controller->getFrame(), UNO_QUERY_THROW), ".uno:EnterString", "", 0,
      css::uno::Sequence<css::beans::PropertyValue>(&arg, 1));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fputs("usage: kv_officeuser <pipe> <office program folder> language | type|new <cell> <text> ...\n", stderr);
    return 2;
  }
  const std::string pipe = argv[1], dir = argv[2], what = argv[3];
  try {
    rtl::Bootstrap::set("URE_MORE_TYPES", Ou("<file://" + dir + "/types>*"));
    Reference<css::uno::XComponentContext> local =
        cppu::defaultBootstrap_InitialComponentContext(Ou("file://" + dir + "/unorc"));
    Reference<css::uno::XComponentContext> remote(
        css::bridge::UnoUrlResolver::create(local)->resolve(Ou("uno:pipe,name=" + pipe +
                                                               ";urp;StarOffice.ComponentContext")),
        UNO_QUERY_THROW);
    Reference<css::frame::XDesktop2> desktop = css::frame::Desktop::create(remote);
    Reference<css::sheet::XSpreadsheetDocument> doc = Spreadsheet(desktop);
    if (what == "language") {
      css::lang::Locale locale;
      Reference<css::beans::XPropertySet>(doc, UNO_QUERY_THROW)->getPropertyValue("CharLocale") >>= locale;
      std::printf("%s-%s\n", Utf8(locale.Language).c_str(), Utf8(locale.Country).c_str());
    } else if (what == "type") {
      for (int i = 4; i + 1 < argc; i += 2) Type(remote, doc, argv[i], argv[i + 1]);
    } else if (what == "new") {
      Reference<css::sheet::XSpreadsheetDocument> own(
          desktop->loadComponentFromURL("private:factory/scalc", "_blank", 0, {}), UNO_QUERY_THROW);
      for (int i = 4; i + 1 < argc; i += 2) Type(remote, own, argv[i], argv[i + 1]);
    } else {
      std::fprintf(stderr, "unknown request %s\n", what.c_str());
      return 2;
    }
  } catch (const css::uno::Exception& e) {
    std::fprintf(stderr, "%s\n", Utf8(e.Message).c_str());
    return 1;
  }
  std::fflush(stdout);
  // The process ends here: its connection goes with it, nothing is released
  // into a runtime that is being torn down.
  std::_Exit(0);
}
