#!/usr/bin/env bash
# Makes the Windows installer from a folder laid out as the zip's: a per-user
# package that needs no administrator. It installs the folder's files into
# the user's programs folder (%LOCALAPPDATA%\Programs\Varnel), a Start menu
# shortcut with the program's icon and an entry in the installed-programs
# list; uninstalling takes all of that away again. The upgrade code never
# changes, so a later version replaces this one.
# Every id and code is derived from the version and the files' names, and
# the package's dates from SOURCE_DATE_EPOCH, so one commit gives one package.
# Usage: scripts/make-msi.sh <folder> <version> <icon.ico> <licence> <output.msi>
set -euo pipefail

folder="$(realpath "$1")"
version=$2
icon="$(realpath "$3")"
licence=$4
output=$5

# The one code that stays the same across versions: Windows finds the
# installed Varnel by it. Never change it.
upgrade_code="9C0D6A57-3E1B-4F0A-9B52-7D1A2C4E8F31"
manufacturer="The Varnel developers"

# Windows Installer compares only the first three parts of a version, so two
# releases that differ in the fourth are the same version to its upgrade
# rules. The package therefore takes any installed release with the same first
# three parts as one to replace, and refuses by a check of its own to go back
# within them: each release leaves its whole version, as a text that sorts as
# the versions do, in the registry, where the next package reads it.
IFS=. read -r -a parts <<<"$version"
if [ ${#parts[@]} -ne 4 ] || [ "${parts[0]}" -gt 255 ] || [ "${parts[1]}" -gt 255 ] ||
    [ "${parts[2]}" -gt 65535 ] || [ "${parts[3]}" -gt 65535 ]; then
    echo "make-msi: $version is not a version an installer can carry (a.b.c.d, a and b up to 255, c and d up to 65535)" >&2
    exit 2
fi
release_key="$(printf 'v%05d%05d%05d%05d' "${parts[@]}")"

# A GUID of its own for each name, the same on every build.
guid() {
    local hash
    hash="$(printf 'Varnel %s' "$1" | md5sum | cut -c1-32 | tr a-f A-F)"
    echo "${hash:0:8}-${hash:8:4}-${hash:12:4}-${hash:16:4}-${hash:20:12}"
}
# An identifier for the installer's tables (at most 72 characters).
id() { echo "$1$(printf '%s' "$2" | md5sum | cut -c1-24)"; }
xml() {
    local text=$1
    text="${text//&/&amp;}"
    text="${text//</&lt;}"
    text="${text//>/&gt;}"
    echo "${text//\"/&quot;}"
}

# wixl takes sources by paths relative to where it runs.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
ln -s "$folder" "$work/files"
cp "$icon" "$work/Varnel.ico"
wxs="$work/Varnel.wxs"

# One component for each folder: its files, a value under the user's key as
# the component's key path (files in a user's profile cannot be one), and the
# folder's removal on uninstall.
components=()
emit_folder() {
    local relative=$1 indent=$2 entry name
    local component
    component="$(id c "$relative")"
    components+=("$component")
    echo "$indent<Component Id=\"$component\" Guid=\"$(guid "component $relative")\" Win64=\"yes\">"
    while IFS= read -r entry; do
        name="$(basename "$entry")"
        echo "$indent  <File Id=\"$(id f "$relative/$name")\" Name=\"$(xml "$name")\" Source=\"$(xml "$entry")\"/>"
    done < <(cd "$work" && find "files/$relative" -mindepth 1 -maxdepth 1 -type f | LC_ALL=C sort)
    echo "$indent  <RegistryValue Root=\"HKCU\" Key=\"Software\\Varnel\\Installer\" Name=\"$(xml "$component")\" Type=\"integer\" Value=\"1\" KeyPath=\"yes\"/>"
    echo "$indent  <RemoveFolder Id=\"$(id r "$relative")\" On=\"uninstall\"/>"
    echo "$indent</Component>"
    while IFS= read -r entry; do
        name="$(basename "$entry")"
        local child_id
        child_id="$(id d "$relative/$name")"
        echo "$indent<Directory Id=\"$child_id\" Name=\"$(xml "$name")\">"
        emit_folder "$relative/$name" "$indent  "
        echo "$indent</Directory>"
    done < <(find "$folder/$relative" -mindepth 1 -maxdepth 1 -type d | LC_ALL=C sort)
}

{
    cat <<EOF
<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="$(guid "product $version")" Name="Varnel" Version="$version" Language="2057" Codepage="1252"
      Manufacturer="$manufacturer" UpgradeCode="$upgrade_code">
    <Package InstallerVersion="500" Compressed="yes"
        InstallScope="perUser" Description="Varnel $version"
        Comments="A text file concatenator" Manufacturer="$manufacturer"/>
    <MajorUpgrade DowngradeErrorMessage="A later version of Varnel is already installed."/>
    <Property Id="VARNELINSTALLEDRELEASE">
      <RegistrySearch Id="InstalledRelease" Root="HKCU" Key="Software\\Varnel\\Installer" Name="Release" Type="raw"/>
    </Property>
    <Media Id="1" Cabinet="Varnel.cab" EmbedCab="yes"/>
    <Icon Id="Varnel.ico" SourceFile="Varnel.ico"/>
    <Property Id="ARPPRODUCTICON" Value="Varnel.ico"/>
    <Property Id="ARPCOMMENTS" Value="A text file concatenator. $(xml "$licence"); the licence texts are in the program's folder."/>
    <Property Id="ARPNOMODIFY" Value="1"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="LocalAppDataFolder">
        <Directory Id="UserProgramsFolder" Name="Programs">
          <Component Id="UserProgramsFolder" Guid="$(guid "component user programs folder")" Win64="yes">
            <RegistryValue Root="HKCU" Key="Software\\Varnel\\Installer" Name="UserProgramsFolder" Type="integer" Value="1" KeyPath="yes"/>
            <!-- Only when empty: other programs may have their folders there. -->
            <RemoveFolder Id="RemoveUserProgramsFolder" On="uninstall"/>
          </Component>
          <Directory Id="INSTALLDIR" Name="Varnel">
EOF
    emit_folder . "            "
    cat <<EOF
          </Directory>
        </Directory>
        <!-- The folder in which running copies list their jobs for each other
             (src/core/SharedJobs.cpp), with its lock file and any entry a
             copy that was cut short left (added below, as wixl knows no
             RemoveFile): taken away with the program. -->
        <Directory Id="JobListFolder" Name="varnel-jobs">
          <Component Id="JobListFolder" Guid="$(guid "component job list folder")" Win64="yes">
            <RegistryValue Root="HKCU" Key="Software\\Varnel\\Installer" Name="JobListFolder" Type="integer" Value="1" KeyPath="yes"/>
            <RemoveFolder Id="RemoveJobListFolder" On="uninstall"/>
          </Component>
        </Directory>
      </Directory>
      <Directory Id="ProgramMenuFolder">
        <Component Id="StartMenuShortcut" Guid="$(guid "component shortcut")" Win64="yes">
          <Shortcut Id="VarnelShortcut" Name="Varnel" Description="A text file concatenator"
              Target="[INSTALLDIR]Varnel.exe" WorkingDirectory="INSTALLDIR" Icon="Varnel.ico" IconIndex="0"/>
          <RegistryValue Root="HKCU" Key="Software\\Varnel\\Installer" Name="StartMenuShortcut" Type="integer" Value="1" KeyPath="yes"/>
          <RegistryValue Root="HKCU" Key="Software\\Varnel\\Installer" Name="Release" Type="string" Value="$release_key"/>
        </Component>
      </Directory>
    </Directory>
    <Feature Id="Varnel" Title="Varnel" Level="1">
EOF
    for component in "${components[@]}" UserProgramsFolder JobListFolder StartMenuShortcut; do
        echo "      <ComponentRef Id=\"$component\"/>"
    done
    cat <<EOF
    </Feature>
  </Product>
</Wix>
EOF
} >"$wxs"

rm -f "$output"
output="$(realpath "$output")"
# wixl dates the package now and gives it a random package code: the date
# comes from SOURCE_DATE_EPOCH instead (faketime stops the clock there), and the code from
# the version and that date.
epoch="${SOURCE_DATE_EPOCH:-0}"
frozen() { TZ=UTC faketime -f "$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S')" "$@"; }
(cd "$work" && frozen wixl --arch x64 -o "$output" Varnel.wxs)
# What wixl cannot write: an installed release with the same first three
# parts of the version counts as earlier (VersionMaxInclusive) and is
# replaced, unless the check on the whole version refuses it first.
# Attributes is part of the table's key: the row is written anew.
frozen msibuild "$output" -q "DELETE FROM \`Upgrade\` WHERE \`ActionProperty\` = 'WIX_UPGRADE_DETECTED'"
frozen msibuild "$output" -q "INSERT INTO \`Upgrade\` (\`UpgradeCode\`, \`VersionMax\`, \`Attributes\`, \`ActionProperty\`) VALUES ('{$upgrade_code}', '$version', 513, 'WIX_UPGRADE_DETECTED')"
frozen msibuild "$output" -q "INSERT INTO \`LaunchCondition\` (\`Condition\`, \`Description\`) VALUES ('Installed OR NOT VARNELINSTALLEDRELEASE OR VARNELINSTALLEDRELEASE <= \"$release_key\"', 'A later version of Varnel is already installed.')"
# The job list's files, removed on uninstall (InstallMode 2) before its folder.
frozen msibuild "$output" -q "INSERT INTO \`RemoveFile\` (\`FileKey\`, \`Component_\`, \`FileName\`, \`DirProperty\`, \`InstallMode\`) VALUES ('RemoveJobListLock', 'JobListFolder', 'lock', 'JobListFolder', 2)"
frozen msibuild "$output" -q "INSERT INTO \`RemoveFile\` (\`FileKey\`, \`Component_\`, \`FileName\`, \`DirProperty\`, \`InstallMode\`) VALUES ('RemoveJobListEntries', 'JobListFolder', '*.job', 'JobListFolder', 2)"
frozen msibuild "$output" -s "Varnel $version" "$manufacturer" "x64;1033" "{$(guid "package $version $epoch")}"
