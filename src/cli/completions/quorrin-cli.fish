# fish completion for quorrin-cli

# Folders, and images by their names in any letter case.
function __quorrin_cli_bitmaps
    set -l token (commandline -ct)
    for path in $token*
        if test -d $path
            echo $path/
        else if string match -qri '\.(bmp|rle|jpe?g|tiff?|png)$' -- $path
            echo $path
        end
    end
end

complete -c quorrin-cli -f
complete -c quorrin-cli -n __fish_use_subcommand -a show -d 'Show the resolution of images'
complete -c quorrin-cli -n __fish_use_subcommand -a set -d 'Set the resolution of images'
complete -c quorrin-cli -n __fish_use_subcommand -a undo -d 'Take back a journalled set'
complete -c quorrin-cli -n __fish_use_subcommand -s V -l version -d 'The version'
complete -c quorrin-cli -s h -l help -d 'The usage'

set -l command '__fish_seen_subcommand_from show set'
complete -c quorrin-cli -n $command -a '(__quorrin_cli_bitmaps)'
complete -c quorrin-cli -n $command -s r -l recursive -d 'Walk folders for bitmaps'
complete -c quorrin-cli -n $command -s L -l follow-symlinks -d 'Follow links out of a walked folder'
complete -c quorrin-cli -n $command -l include -x -d 'In a walk, take the files matching GLOB'
complete -c quorrin-cli -n $command -l exclude -x -d 'In a walk, leave out what matches GLOB'
complete -c quorrin-cli -n $command -l files-from -r -F -d 'Also handle the names in LIST'
complete -c quorrin-cli -n $command -s 0 -l null -d 'The names in LIST end with a zero byte'
complete -c quorrin-cli -n $command -s j -l jobs -x -d 'Files handled at once'
complete -c quorrin-cli -n $command -l unit -x -a 'in cm mm ft m' -d 'Unit for what is shown'
complete -c quorrin-cli -n $command -l json -d 'One JSON object per line'
complete -c quorrin-cli -n $command -s q -l quiet -d 'Only problems and the summary'

set -l show '__fish_seen_subcommand_from show'
complete -c quorrin-cli -n $show -l below -x -d 'Only bitmaps under N pixels per unit'

set -l set '__fish_seen_subcommand_from set'
complete -c quorrin-cli -n $set -l ppi -x -d 'Both axes, pixels per inch'
complete -c quorrin-cli -n $set -l ppcm -x -d 'Both axes, pixels per centimetre'
complete -c quorrin-cli -n $set -l ppm -x -d 'Both axes, pixels per metre'
complete -c quorrin-cli -n $set -l x-ppi -x -d 'Horizontal axis, pixels per inch'
complete -c quorrin-cli -n $set -l x-ppcm -x -d 'Horizontal axis, pixels per centimetre'
complete -c quorrin-cli -n $set -l x-ppm -x -d 'Horizontal axis, pixels per metre'
complete -c quorrin-cli -n $set -l y-ppi -x -d 'Vertical axis, pixels per inch'
complete -c quorrin-cli -n $set -l y-ppcm -x -d 'Vertical axis, pixels per centimetre'
complete -c quorrin-cli -n $set -l y-ppm -x -d 'Vertical axis, pixels per metre'
complete -c quorrin-cli -n $set -l width -x -d 'Printed width, with a unit (10in, 25.4cm)'
complete -c quorrin-cli -n $set -l height -x -d 'Printed height, with a unit'
complete -c quorrin-cli -n $set -s n -l dry-run -d 'Say what would change, change nothing'
complete -c quorrin-cli -n $set -l keep-time -d 'Leave the modification time as it was'
complete -c quorrin-cli -n $set -s v -l verbose -d 'Name every file handled'

set -l logged '__fish_seen_subcommand_from set undo'
complete -c quorrin-cli -n $logged -l log -r -F -d 'Journal each write, for undo'

set -l undo '__fish_seen_subcommand_from undo'
complete -c quorrin-cli -n $undo -F -d 'The journal'
complete -c quorrin-cli -n $undo -s n -l dry-run -d 'Say what would be restored, change nothing'
complete -c quorrin-cli -n $undo -l keep-time -d 'Leave the modification time as it was'
complete -c quorrin-cli -n $undo -s j -l jobs -x -d 'Files handled at once'
complete -c quorrin-cli -n $undo -l json -d 'One JSON object per line'
complete -c quorrin-cli -n $undo -s q -l quiet -d 'Only problems and the summary'
complete -c quorrin-cli -n $undo -s v -l verbose -d 'Name every file handled'
