#include "kernel/checks/MsDbCheckSettings.h"

#include "kernel/checks/CheckOptions.h"

namespace {

// The position in Text12 of the option that compares the field as a number, and those in Text6
// of the second condition's joins.
constexpr int kOptionCompareNumber = 0;
constexpr int kOptionBoth = 1;
constexpr int kOptionEither = 2;

}  // namespace

MsDbOdbcCheckSettings MsDbOdbcCheckSettings::FromNode(const CTwNode& node) {
    const CTwNodeCfgFunction& function = node.Cfg.Function;
    MsDbOdbcCheckSettings settings;
    settings.Source = function.Text7;
    settings.User = function.Text1;
    settings.StoredPassword = function.Text3;
    return settings;
}

MsDbQueryCheckSettings MsDbQueryCheckSettings::FromNode(const CTwNode& node) {
    const CTwNodeCfgFunction& function = node.Cfg.Function;
    MsDbQueryCheckSettings settings;
    settings.Connection = function.Text7;
    settings.StoredPassword = function.Text3;
    settings.Sql = function.Text8;
    settings.Field = function.Text9;
    settings.Expected = function.Text10;
    settings.Operators = function.Text11;
    settings.Both = CheckOptionSetWhenOne(function.Text6, kOptionBoth);
    settings.Either = CheckOptionSetWhenOne(function.Text6, kOptionEither);
    settings.CompareMode = CheckOptionSetWhenOne(function.Text12, kOptionCompareNumber) ? 1 : 2;
    return settings;
}
