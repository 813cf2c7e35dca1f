# Builds the MSI: cmake -D WIXL=... -D MSIBUILD=... -D SOURCE=Lullwait.wxs
# -D VERSION=1.1.0 -D OUTPUT=....msi -P msi.cmake, in the folder that holds
# Lullwait.exe, README.txt and LICENSE.txt.
#
# wixl knows no Environment element, so the PATH entry is added to the
# database afterwards with msibuild: the Environment table's row and the two
# standard actions that apply it. "=-*PATH" sets the system variable on
# install and takes the part away on removal; "[INSTALLDIR];[~]" puts the
# folder in front of what is there. In front, because Wine's msiexec, when
# it takes away a part appended with [~];, leaves the separator behind.

file(REMOVE "${OUTPUT}")
execute_process(COMMAND "${WIXL}" -D "Version=${VERSION}" -o "${OUTPUT}" "${SOURCE}"
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${MSIBUILD}" "${OUTPUT}"
  -q "CREATE TABLE `Environment` (`Environment` CHAR(72) NOT NULL, `Name` CHAR(255) NOT NULL LOCALIZABLE, `Value` CHAR(255) LOCALIZABLE, `Component_` CHAR(72) NOT NULL PRIMARY KEY `Environment`)"
  -q "INSERT INTO `Environment` (`Environment`, `Name`, `Value`, `Component_`) VALUES ('PATH', '=-*PATH', '[INSTALLDIR];[~]', 'Program')"
  -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('RemoveEnvironmentStrings', 3300)"
  -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('WriteEnvironmentStrings', 5200)"
  COMMAND_ERROR_IS_FATAL ANY)
