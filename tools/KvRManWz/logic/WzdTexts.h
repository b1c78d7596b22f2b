// The share wizard's own texts: page titles, messages and the keys of "Share.ini".
#pragma once

namespace WzdText {

// Holds the wizard's wording together with the names that make up "Share.ini", so that the logic,
// the widgets and the tests use the same strings. Some texts carry a placeholder that the logic
// fills in; the ini names serve both writing and reading, and changing one cuts the wizard off
// from records it wrote earlier.
inline constexpr const char kProductName[] = "Korvane Tarrowind";
inline constexpr const char kWelcomeTitle[] = "Welcome";
inline constexpr const char kSheetCaption[] = "Enable Manager Application on Remote Workstations";
inline constexpr const char kShareTitle[] =
    "Create a Windows Share to allow interaction between Manager and Engine";
inline constexpr const char kFinishTitle[] = "Manager can now be installed on other workstations";
inline constexpr const char kShareSubTitle[] =
    "Publish the engine's folder as a network share for the Manager applications.";
inline constexpr const char kCreateButton[] = "Create Share";
inline constexpr const char kDeleteButton[] = "Delete Share";

// Filled through Format with the engine computer, so it needs exactly one "%s".
inline constexpr const char kInformation[] =
    "You can install the Tarrowind Manager application on any workstation and connect to the "
    "engine on %s. The engine requires a share to accept connections from remote Manager "
    "applications.";
inline constexpr const char kNotInitialized[] =
    "Unable to configure the Manager for remote use (module not initialized).";
inline constexpr const char kNeedsRoot[] =
    "Managing the share needs administrator rights: run KvRManWz as root.";
// Takes a number and then a string, in this order.
inline constexpr const char kConfigError[] = "Error #%d: %s";
inline constexpr const char kRename[] =
    "To rename the share, you must first delete it, and then re-create it.";
inline constexpr const char kNameRequired[] = "A Share name is required.";
// In this and the other texts with a quoted '%s', the logic replaces the first "%s" only.
inline constexpr const char kAlreadyExists[] = "Share '%s' already exists.";
inline constexpr const char kCreateFailed[] = "Unable to create share '%s'.";
inline constexpr const char kCreated[] = "Share '%s' successfully created.";
// Filled with the computer on its own, then appended as the second line of kCreateFailed.
inline constexpr const char kOtherComputer[] =
    "Shares are created on this computer only; the engine computer is %s.";
inline constexpr const char kDeleteFailed[] = "Unable to delete share '%s'.";
inline constexpr const char kDeleted[] = "Share '%s' deleted successfully.";
inline constexpr const char kMissing[] = "Share '%s' does not exist.";
inline constexpr const char kFinishHint[] =
    "The Share will contain the SETUP.EXE installation file. Run it on the remote workstation "
    "to install the Korvane Tarrowind Manager application.";
// The trailing space separates the drive letter from the path appended to it.
inline constexpr const char kNetUse[] = "net use Y: ";
inline constexpr const char kNoDisplay[] = "KvRManWz needs a graphical display.";

// Offered whenever no existing share is recorded.
inline constexpr const char kDefaultShare[] = "tarrowind";
// No slash at either end: the root folder brings the one before it, and ShareIniPath adds the one
// after it.
inline constexpr const char kShareFolder[] = "Sys/Os";
inline constexpr const char kShareFile[] = "Share.ini";
inline constexpr const char kSectionEngine[] = "Engine";
inline constexpr const char kKeyEngine[] = "Engine0";
// The share's full path, such as "\\localhost\tarrowind". It is the one key Refresh reads to find
// the share again.
inline constexpr const char kKeyEngineRoot[] = "Engine0Root";
inline constexpr const char kKeyConfigDatabase[] = "ConfigDatabase";
inline constexpr const char kSectionShare[] = "Share";
inline constexpr const char kKeyShare[] = "Share";
// The share's path and kConfigurationFolder follow directly after the equals sign.
inline constexpr const char kJetPrefix[] = "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=";
inline constexpr const char kConfigurationFolder[] = "Configuration";

}  // namespace WzdText
