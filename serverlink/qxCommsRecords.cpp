// The library's records through the server: resources, patrons, levels,
// groups, circulation, search, barcodes and service control.
#include <iterator>

#include "Text.h"
#include "qxComms.h"
#include "qxCommsInternal.h"

// A null document sends no request and gives false. Otherwise the result ignores what xxRequest
// returns: it is true only when the reply root holds at least one element child, so an empty reply
// reads as not found.
bool TQXcomms::xxWholeDoc(std::string_view aRequest, std::string_view aParams,
                          const TXMLDoc& aDoc) const {
  if (!aDoc) return false;
  xxRequest(aRequest, aParams, aDoc);
  return static_cast<bool>(aDoc->document_element().find_child(
      [](pugi::xml_node child) { return child.type() == pugi::node_element; }));
}

bool TQXcomms::XMLresource(int32_t aID, const TXMLDoc& aDoc) const {
  TCommsTraceScope scope("XMLresource");
  // The record arrives as children of aDoc's root; the caller reads it from there after a true
  // result.
  return xxWholeDoc("resourceget", xxParam("id", aID), aDoc);
}

bool TQXcomms::XMLpatron(int32_t aID, const TXMLDoc& aDoc) const {
  TCommsTraceScope scope("XMLpatron");
  return xxWholeDoc("patronget", xxParam("id", aID), aDoc);
}

bool TQXcomms::XMLlevel(int32_t aLev, const TXMLDoc& aDoc) const {
  TCommsTraceScope scope("XMLlevel");
  return xxWholeDoc("levelget", xxParam("level", aLev), aDoc);
}

bool TQXcomms::XMLgroup(int32_t aGrp, const TXMLDoc& aDoc) const {
  TCommsTraceScope scope("XMLgroup");
  return xxWholeDoc("groupget", xxParam("group", aGrp), aDoc);
}

bool TQXcomms::XMLcirc(const TCircRequest& aCirc, const TXMLDoc& aDoc) const {
  TCommsTraceScope scope("XMLcirc");
  // Each field goes as its own parameter. The action is sent as a single character, the price as a
  // 7-digit single and the due date DD as a 15-digit real.
  return xxWholeDoc(
      "circ",
      xxParams({xxParam("A", std::string(1, aCirc.Action)), xxParam("L", aCirc.Lib),
                xxParam("R", aCirc.Rid), xxParam("X", aCirc.Rcc), xxParam("T", aCirc.Rtitle),
                xxParam("I", aCirc.Risbn), xxParam("acqprice", CommsSingleText(aCirc.Price)),
                xxParam("B", aCirc.Rbc), xxParam("P", aCirc.Pid), xxParam("F", aCirc.Pfn),
                xxParam("G", aCirc.Pgn), xxParam("C", aCirc.Pgrp), xxParam("V", aCirc.Plev),
                xxParam("D", CommsRealText(aCirc.DD))}),
      aDoc);
}

bool TQXcomms::QXsearch(const TSearchRequest& aSearch, const TXMLDoc& aDoc) const {
  TCommsTraceScope scope("QXsearch");
  // "T" and "V" are always sent with the fixed texts shown. The two hide flags travel as "-1" or
  // "0".
  const bool result = xxWholeDoc(
      "search",
      xxParams({xxParam("T", "1"), xxParam("SQ", aSearch.SrchQry), xxParam("W1", aSearch.W1),
                xxParam("F1", aSearch.F1), xxParam("B2", aSearch.B2), xxParam("W2", aSearch.W2),
                xxParam("F2", aSearch.F2), xxParam("B3", aSearch.B3), xxParam("W3", aSearch.W3),
                xxParam("F3", aSearch.F3), xxParam("B4", aSearch.B4), xxParam("W4", aSearch.W4),
                xxParam("F4", aSearch.F4), xxParam("CL", aSearch.CollListText),
                xxParam("HL", CommsBoolText(aSearch.HideLost)),
                xxParam("HO", CommsBoolText(aSearch.HideOrdered)), xxParam("V", "true"),
                xxParam("N", aSearch.MaxCount)}),
      aDoc);
  if (aDoc) {
    // All child nodes of the reply root are counted, for the trace line only; the count does not
    // affect the result.
    const auto children =
        std::distance(aDoc->document_element().begin(), aDoc->document_element().end());
    CommsTrace("\"" + aSearch.W1 + "\"     : " + std::to_string(children - 2));
  }
  return result;
}

bool TQXcomms::FindBarcode(const std::string& aBC, char& TheKind, int32_t& TheID,
                           std::string& TheMkr, std::string& TheTxt, std::string& TheColl) const {
  // The outputs are reset before any check, so an early return leaves '?', 0 and empty texts.
  TheKind = '?';
  TheID = 0;
  TheMkr.clear();
  TheTxt.clear();
  TheColl.clear();
  const std::string code = platform::trim(aBC);
  // A blank or all-space barcode sends no request.
  if (code.empty()) return false;
  TCommsTraceScope scope("FindBarcode");
  TXMLDoc doc = XMLnewDoc("root");
  xxRequest("barcode", xxParam("bc", code), doc);
  const pugi::xml_node root = doc->document_element();
  const std::string kind = XMLgetValue(root, "type", "?");
  // The kind is the first character of the reply's "type" value, and an empty type gives '?'.
  // While the kind is '?', the other outputs stay empty.
  TheKind = kind.empty() ? '?' : kind.front();
  if (TheKind != '?') {
    TheID = XMLgetValue(root, "id", int32_t{0});
    TheMkr = XMLgetValue(root, "txt", "");
    TheTxt = XMLgetValue(root, "info", "");
    TheColl = XMLgetValue(root, "coll", "");
  }
  // Success depends on a positive id, not on the kind, so a recognised kind with id 0 still
  // returns false.
  return TheID > 0;
}

bool TQXcomms::XMLsvcRestart(const std::string& aSvc) const {
  TCommsTraceScope scope("XMLsvcRestart");
  TXMLDoc doc = XMLnewDoc("root");
  // The restart is asked with action "R"; the result is what xxRequest returns, and the reply's
  // content is not read.
  return xxRequest("service", xxParams({xxParam("A", "R"), xxParam("C", aSvc)}), doc);
}

bool TQXcomms::XMLsvcStatus(const std::string& aSvc, std::string& msg) const {
  TCommsTraceScope scope("XMLsvcStatus");
  TXMLDoc doc = XMLnewDoc("root");
  const bool result = xxRequest("service", xxParams({xxParam("A", "S"), xxParam("C", aSvc)}), doc);
  // msg is read even when the request fails, and is "" when the reply carries no msg attribute.
  msg = XMLgetAttr(doc->document_element(), "msg", "");
  return result;
}
