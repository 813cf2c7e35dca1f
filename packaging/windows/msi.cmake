# Builds the MSI: cmake -D WIXL=... -D MSIBUILD=... -D MSIINFO=...
# -D SOURCE=Lullwait.wxs -D SOURCE_DIR=... -D VERSION=1.4.0 -D OUTPUT=....msi
# -P msi.cmake, in the folder that holds Lullwait.exe, README.txt,
# LICENSE.txt and PathEntry.dll.
#
# The same source gives the same file: the ProductCode is a name-based UUID
# of the UpgradeCode and the version, so that every build of one version is
# one product to Windows Installer; the package code and the summary's dates
# come from the source date, and the files go into the cabinet with that
# date as their time.

include("${SOURCE_DIR}/cmake/SourceDate.cmake")
lullwait_source_date_epoch("${SOURCE_DIR}" epoch)

file(STRINGS "${SOURCE}" upgrade_code REGEX "UpgradeCode=\"[0-9A-F-]+\"")
string(REGEX REPLACE ".*UpgradeCode=\"([0-9A-F-]+)\".*" "\\1" upgrade_code "${upgrade_code}")
string(UUID product_code NAMESPACE "${upgrade_code}" NAME "Lullwait ${VERSION}" TYPE SHA1 UPPER)
string(UUID package_code NAMESPACE "${upgrade_code}" NAME "Lullwait ${VERSION} package ${epoch}" TYPE SHA1 UPPER)

# The version an admin's inventory reads from the File table: that of the
# program's own version resource, its fixed part (VS_FIXEDFILEINFO, after
# the signature 0xFEEF04BD and a structure version), as Windows reads it.
file(READ Lullwait.exe image HEX)
string(FIND "${image}" "bd04effe" signature)
if(signature LESS 0)
  message(FATAL_ERROR "Lullwait.exe has no version resource")
endif()
math(EXPR start "${signature} + 16")
string(SUBSTRING "${image}" ${start} 16 words)
set(parts "")
foreach(offset IN ITEMS 4 0 12 8)  # Each 32-bit number holds two parts, high word first.
  string(SUBSTRING "${words}" ${offset} 4 part)
  string(REGEX REPLACE "^(..)(..)$" "\\2\\1" part "${part}")
  math(EXPR part "0x${part}")
  list(APPEND parts ${part})
endforeach()
list(JOIN parts "." file_version)

# The cabinet keeps each file's time; copies with the source date.
set(staged "${OUTPUT}-files")
file(REMOVE_RECURSE "${staged}")
file(MAKE_DIRECTORY "${staged}")
foreach(file IN ITEMS Lullwait.exe README.txt LICENSE.txt)
  file(COPY_FILE "${file}" "${staged}/${file}")
  execute_process(COMMAND touch --no-create --date=@${epoch} "${staged}/${file}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()

file(REMOVE "${OUTPUT}")
execute_process(COMMAND "${WIXL}" -D "Version=${VERSION}" -D "ProductCode=${product_code}" -o "${OUTPUT}" "${SOURCE}"
                WORKING_DIRECTORY "${staged}" COMMAND_ERROR_IS_FATAL ANY)

# wixl knows no Environment element, and Windows Installer's Environment
# table would take the folder off PATH whether or not the install had put it
# there, so PathEntry.dll puts it on PATH and takes it away (PathEntry.cpp
# says how). Deferred, as the system (3073 = DLL 1 + in script 1024 + no
# impersonation 2048): AddPathEntry while the component is installed
# ($Program=3, a repair too), given the folder by the property of its name,
# after RestorePath, a rollback action (3329 = 3073 + rollback 256) with
# what NotePathForRollback (1, immediate) read. RemovePathEntry, while the
# component goes away ($Program=2), is a commit action (3585 = 3073 +
# commit 512): it runs only once the rest of the uninstall has succeeded,
# so that a failed uninstall leaves PATH as it was. A rollback action cannot
# do that under Wine, whose rollback of an uninstall stops at the files it
# cannot put back, before any custom action's. Where rollback is disabled
# no commit action runs, and RemovePathEntryInScript does the same in the
# script.
# AnnouncePath (65 = 1 + return ignored 64) tells the user's session of
# the new PATH once InstallFinalize has run.
# The folders are known once CostFinalize has run: there immediate actions
# set that property and the install folder of the uninstall entry,
# ARPINSTALLLOCATION (wixl makes a CustomAction deferred and runs it after
# the registration).
# The Binary table as msibuild imports it, its stream read from Binary/ in
# the folder it runs in.
file(WRITE "${staged}/Binary.idt" "Name\tData\ns72\tv0\nBinary\tName\nPathEntry\tPathEntry.ibd\n")
file(MAKE_DIRECTORY "${staged}/Binary")
file(COPY_FILE PathEntry.dll "${staged}/Binary/PathEntry.ibd")
execute_process(COMMAND "${MSIBUILD}" "${OUTPUT}"
  -i "${staged}/Binary.idt"
  -q "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('AddPathEntry', 3073, 'PathEntry', 'AddPathEntry')"
  -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('AddPathEntry', '$Program=3', 5200)"
  -q "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('SetAddPathEntry', 51, 'AddPathEntry', '[INSTALLDIR]')"
  -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('SetAddPathEntry', '$Program=3', 1002)"
  -q "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('RemovePathEntry', 3585, 'PathEntry', 'RemovePathEntry')"
  -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('RemovePathEntry', '$Program=2 AND NOT RollbackDisabled', 5201)"
  -q "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('RemovePathEntryInScript', 3073, 'PathEntry', 'RemovePathEntry')"
  -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('RemovePathEntryInScript', '$Program=2 AND RollbackDisabled', 5202)"
  -q "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('NotePathForRollback', 1, 'PathEntry', 'NotePathForRollback')"
  -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('NotePathForRollback', '$Program=3', 1003)"
  -q "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('RestorePath', 3329, 'PathEntry', 'RestorePath')"
  -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('RestorePath', '$Program=3', 5100)"
  -q "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('AnnouncePath', 65, 'PathEntry', 'AnnouncePath')"
  -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('AnnouncePath', '$Program=2 OR $Program=3', 6601)"
  -q "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('SetInstallLocation', 51, 'ARPINSTALLLOCATION', '[INSTALLDIR]')"
  -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('SetInstallLocation', 1001)"
  -q "UPDATE `File` SET `Version` = '${file_version}', `Language` = '1033' WHERE `File` = 'Lullwait.exe'"
  WORKING_DIRECTORY "${staged}" COMMAND_ERROR_IS_FATAL ANY)

# The summary last, since every change above stamps it anew: the package
# code and both dates from the source, read as UTC.
set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
string(TIMESTAMP source_time "%Y/%m/%d %H:%M:%S" UTC)
execute_process(COMMAND "${MSIINFO}" export "${OUTPUT}" _SummaryInformation
                OUTPUT_VARIABLE summary COMMAND_ERROR_IS_FATAL ANY)
string(REGEX REPLACE "\n9\t[^\r\n]*" "\n9\t{${package_code}}" summary "${summary}")
string(REGEX REPLACE "\n(12|13)\t[^\r\n]*" "\n\\1\t${source_time}" summary "${summary}")
file(WRITE "${staged}/_SummaryInformation.idt" "${summary}")
set(ENV{TZ} UTC)
execute_process(COMMAND "${MSIBUILD}" "${OUTPUT}" -i "${staged}/_SummaryInformation.idt" COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE "${staged}")
