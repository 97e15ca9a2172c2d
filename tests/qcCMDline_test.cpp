/*
 * Checks the command-line parser on argument vectors. The first element becomes the command.
 * Arguments that start with the switch character become switches, with an optional value after the
 * value character, and all other arguments become numbered parameters. Changing a setting parses
 * the same arguments again, and case folding of switch names can be turned off. A process-wide
 * instance is created from argc/argv and released again.
 */
#include "qcCMDline.h"

#include <gtest/gtest.h>

namespace {

// Builds a parser in slash-and-colon style. The settings are applied after construction, so the
// switches are parsed again under them (see SettingsParseAgain).
TqcCMDline engineStyle(std::vector<std::string> args, bool ignoreCase = true) {
  TqcCMDline cmd(std::move(args));
  cmd.SetSwitchChar('/');
  cmd.SetSwitchValueChar(':');
  cmd.SetIgnoreSwitchCase(ignoreCase);
  return cmd;
}

TEST(CMDline, SwitchesValuesAndParameters) {
  // "/O:" is a switch whose value is empty, so "report.txt" after it stays a parameter and is not
  // taken as O's value.
  const TqcCMDline cmd =
      engineStyle({"/opt/cvsearch", "/STATUS", "/I:C:\\data\\x.ini", "/O:", "report.txt"});
  EXPECT_EQ(cmd.CMD(), "/opt/cvsearch");
  struct Case {
    const char* name;
    bool has;
    const char* value;  // SwitchValue with the default "dflt"
  } cases[] = {
      {"status", true, ""},
      {"STATUS", true, ""},
      {"I", true, "C:\\data\\x.ini"},
      {"i", true, "C:\\data\\x.ini"},
      {"O", true, ""},
      {"U", false, "dflt"},
      {"", false, "dflt"},
  };
  // A present switch with no value yields "", not the default; an absent switch and the empty name
  // both yield "dflt".
  for (const auto& c : cases) {
    EXPECT_EQ(cmd.HasSwitch(c.name), c.has) << c.name;
    EXPECT_EQ(cmd.SwitchValue(c.name, "dflt"), c.value) << c.name;
  }
  EXPECT_EQ(cmd.SwitchValue("U", "LocalSystem"), "LocalSystem");
  EXPECT_EQ(cmd.SwitchCount(), 3);
  EXPECT_EQ(cmd.ParameterCount(), 1);
  EXPECT_EQ(cmd.Parameter(0), "report.txt");
  // Indexes outside the range on either side yield an empty string instead of failing.
  EXPECT_EQ(cmd.Parameter(1), "");
  EXPECT_EQ(cmd.Parameter(-1), "");
  EXPECT_EQ(cmd.SwitchCMDlineValue("I", "C:\\x.ini"), "/I:C:\\x.ini");
}

TEST(CMDline, CaseFoldingOff) {
  const TqcCMDline cmd = engineStyle({"cvsearch", "/STATUS", "/Ab:1"}, false);
  EXPECT_FALSE(cmd.HasSwitch("status"));
  EXPECT_TRUE(cmd.HasSwitch("STATUS"));
  EXPECT_EQ(cmd.SwitchValue("ab", "none"), "none");
  EXPECT_EQ(cmd.SwitchValue("Ab", "none"), "1");
}

TEST(CMDline, SettingsParseAgain) {
  // With the defaults, "/X" is a plain parameter, "-a=1=2" splits at its first '=' only, and the
  // empty argument counts as a parameter.
  TqcCMDline cmd({"prog", "/X", "-a=1=2", "", "plain"});
  // Defaults: "-" switches, "=" values, case folded.
  EXPECT_EQ(cmd.SwitchChar(), '-');
  EXPECT_EQ(cmd.SwitchValueChar(), '=');
  EXPECT_TRUE(cmd.IgnoreSwitchCase());
  EXPECT_FALSE(cmd.HasSwitch("X"));
  EXPECT_EQ(cmd.SwitchValue("A", ""), "1=2");
  EXPECT_EQ(cmd.ParameterCount(), 3);
  EXPECT_EQ(cmd.Parameter(0), "/X");
  EXPECT_EQ(cmd.Parameter(1), "");
  EXPECT_EQ(cmd.SwitchCMDlineValue("I", "v"), "-I=v");

  // Setting the switch character parses again: "/X" becomes the one switch and "-a=1=2" drops back
  // to parameter 0, so the count stays three.
  cmd.SetSwitchChar('/');
  EXPECT_TRUE(cmd.HasSwitch("x"));
  EXPECT_EQ(cmd.SwitchCount(), 1);
  EXPECT_EQ(cmd.ParameterCount(), 3);
  EXPECT_EQ(cmd.Parameter(0), "-a=1=2");
}

TEST(CMDline, RepeatedSwitchGivesItsFirstValue) {
  // Each occurrence is counted, even when case folding makes the names equal, but the value comes
  // from the first one.
  const TqcCMDline cmd = engineStyle({"prog", "/U:first", "/u:second", "/U"});
  EXPECT_EQ(cmd.SwitchValue("U", ""), "first");
  EXPECT_EQ(cmd.SwitchCount(), 3);
}

TEST(CMDline, ProcessWideInstance) {
  const char* argv[] = {"/usr/bin/cvsearch", "-Debug", "file", nullptr};
  // argc is 3, so the trailing null is not an argument. The global CMDline points at the instance
  // until qcCMDlineFinal sets it back to null.
  qcCMDlineInit(3, argv);
  ASSERT_NE(CMDline, nullptr);
  EXPECT_EQ(CMDline->CMD(), "/usr/bin/cvsearch");
  EXPECT_TRUE(CMDline->HasSwitch("debug"));
  EXPECT_EQ(CMDline->Parameter(0), "file");
  qcCMDlineFinal();
  EXPECT_EQ(CMDline, nullptr);
  qcCMDlineInit(0, nullptr);  // an empty argument vector is no error
  EXPECT_EQ(CMDline->CMD(), "");
  EXPECT_EQ(CMDline->ParameterCount(), 0);
  qcCMDlineFinal();
}

}  // namespace
