// The texts of the built-in help topics, in the order the Help window lists
// them. Each body keeps to the help mark-up (HelpContent.hpp): a paragraph
// is one line, "- " starts a bullet, "1. " a numbered step.

#include "app/views/toolwindows/HelpContent.hpp"

namespace ferrow::HelpContent {

// Builds the list on the first call and returns the same one from then on; C++ makes that first
// construction safe when several threads call at once. An entry is filled by position: id, title,
// body. The bodies are raw strings, so their line breaks are real ones, which helpBlocks splits
// on, and the blank lines between paragraphs are dropped there. A body must not contain a closing
// parenthesis directly followed by a double quote, as that ends the literal. HelpState starts on
// the id "welcome", so renaming that entry would change which page a fresh window finds.
const std::vector<HelpTopic>& topics() {
    static const std::vector<HelpTopic> list = {
        {"welcome", "Welcome", R"(**Ferrow copies the memory card of a camera, drone or pair of goggles to this computer**, checks every file it copied, uploads the footage to Brantwell or to your own destination, and — only when you ask for it — clears the card and ejects it.

**You do not have to start anything.** Ferrow keeps running in the background and wakes up by itself the moment a card is inserted; the main window comes forward and shows each step as it happens.)"},

        {"how", "How an offload works", R"(Every card goes through the same steps, one lane per card:

1. **Insert the card.** A card still called *Untitled* is offered a proper name first (see *Naming your cards*).
2. **Mission details** are optional: add them if you want them stamped into the files, and tick **Purge Card on Success** if the card may be cleared once everything is proven.
3. **Step 1 — copying.** The card is copied to the working cache on your Library drive.
4. **Step 2 — checking the copy.** Every copied file is read back and compared with the card.
5. **Step 3 — uploading.** Each lane goes to its destination and is verified again there before anything counts as delivered.
6. **Done.** The card is cleared only if you asked for it, then ejected; the lane says **Safe to format** only when that is true.

**A blue "Please stand by" with a spinner** means Ferrow is busy with something that needs no answer from you — waiting for the card to settle, reading its contents or finishing a check. Leave the card in until the lane moves on.)"},

        {"drone-card", "Reading a card through a drone", R"(**A drone's USB link is slow** — about 35 MB/s. A full 128 GB card takes about an hour that way, and only a few minutes in a card reader.

When Ferrow sees a card read through a drone, it asks what to do:

- **Use a Card Reader** — the card is left alone; take it out of the drone and put it in a reader.
- **Continue via Drone** — the offload goes ahead over the slow link this time.
- **Continue and don't ask again for this card** — the same, and the question is not asked again for this card.

Built-in drone storage cannot go into a reader, so Ferrow never asks about it.

The question can be switched off in *Settings ▸ FPV*, and the answers it remembered can be reset there as well.)"},

        {"updates", "Updates", R"(**Ferrow is updated by your system's package manager**, together with the rest of your software: through the desktop's software updates, or with `sudo apt upgrade` in a terminal. Ferrow has no update command and no update switches of its own.

**An update never interrupts your work.** The copy of Ferrow that is running keeps working until it is quit, so a card being offloaded, a lane waiting or a question left open is not touched. The new version starts the next time Ferrow opens: quit it with *File ▸ Quit Ferrow* when no card is in, and open it again.

Updates keep your settings, your upload destination and the cards Ferrow remembers.

**After an update**, check in *Settings ▸ General* that Ferrow still starts at login, and that it still reaches a destination on your network: a desktop or firewall that asks again needs your approval once more.)"},

        {"colours", "What the colours mean", R"(- **Blue** — working: copying, checking or uploading.
- **Green** — finished or healthy.
- **Orange** — a notice worth reading; nothing is lost.
- **Red** — needs your attention. Read the red lines of the log: they say what went wrong and what to do.

**A card is never erased** unless its upload succeeded and you asked for the card to be cleared.)"},

        {"naming", "Naming your cards", R"(**Ferrow offers each new card a name** that tells you at a glance what it is, for example `TF128_A3S.7`:

- **The card kind** — TF, SD or CFX.
- **The size in GB** — 128 here; terabyte cards read 1T or 2T.
- **The camera or drone** the card usually goes in — A3S for an Air 3S.
- **The next number** for that camera — this is its seventh card.

**The name is written just before the card is ejected**, so the copy is never held up by it.

**Never ask for this card** stops the offer for one card. The offer as a whole can be turned off in *Settings ▸ General*.)"},

        {"storage", "Where your footage lives", R"(**The Library folder** holds your footage: on this computer, on an external drive or on a NAS. You choose it at first start, or later with **Change…** in the main window. Footage is filed by date under *Videos* and *Photographs*.

**The working cache** is a hidden folder on the same drive. A card is copied there, checked, copied into the Library, checked again, and then the cache copy is removed.

**Accelerated Caching** reads cards onto a faster Cache drive first, so the card is free again sooner.

**With an upload destination and Accelerated Caching**, the cached copy stays as your local copy until you confirm the delivery with **Delivered…**; only then does it go to the Trash. Nothing is removed automatically.

**Do not put the Library in a folder your cloud service syncs** (such as Documents or Desktop when they are synced): every clip would be uploaded a second time.

**A full cache drive** makes Ferrow pick another drive or ask you for one. **A missing drive** leaves the card untouched until the drive is back.)"},

        {"problems", "If something goes wrong", R"(- **"Not enough room"** — the Library or cache drive is full. Free some space or choose another drive; the card has not been changed.
- **A write-protected card** — the little lock switch on the side of the card is on. Ferrow can still copy it but cannot rename or clear it.
- **A failed upload** — the card is not erased. Reinsert the card and the offload resumes where it stopped.
- **A red clock row** — the device's clock is off. See *Dates and clocks*.
- **A card that did not eject** — another program still has a file open on it. Close that program and eject the card from the file manager.
- **The app is gone after a system update** — it reopens by itself within about a minute. Quitting it on purpose keeps it closed for 12 hours.

**To ask for help**, send the log (**Show Log**, or the log folder command of the Help menu) together with your **Pilot ID** from *Settings ▸ Advanced* to Brantwell support.)"},

        {"avata2-settings", "Best Avata 2 settings for Gyroflow", R"(**The camera-settings sheet** reads the settings of the Avata 2 clips on the last card and lights each row:

- **Stabilization** — green when it is off. Red for RockSteady or HorizonSteady: the camera already cropped and smoothed the picture, so Gyroflow skips the clip.
- **View** — green for Normal (called Wide in the goggles); blue for MAX and Linear, which work but give less room.
- **Size and speed** — blue, for your information only.
- **Subtitles** — green when an .SRT file lies beside the clip, gray without.

**An unknown setting counts as not ready.** The clips are only read; nothing on the card is changed.

**To see the last card's report again**, use **Camera settings…** in *Settings ▸ FPV*.

Neo 2 clips cannot be improved by these settings.)"},

        {"merge-duplicates", "Merging duplicate cards", R"(**One card can end up with several Card Health entries** — for example when it was formatted in a camera that changed its volume name, or read once through a drone and once through a reader.

1. Open **Card Health** and click the entry you want to keep. A solid outline marks an entry identified by its hardware serial.
2. Choose **Merge duplicates…**.
3. Tick the entries that are the same card. Only entries of the same kind and a similar size are offered.
4. Click **Merge**.

**The kept card takes over** the sessions, notes, names and health history of the merged entries.

**Entries with different hardware serials are refused**: they are certainly different cards.

Old names stay in the card's history. When the physical card is next inserted, Ferrow offers to rename it to the kept name.)"},

        {"gyroflow", "Stabilizing clips with Gyroflow", R"(**Gyroflow is a separate application** that you install yourself. Ferrow uses it to stabilize clips with the motion data the camera recorded.

**Choose a style** in *Settings ▸ FPV*: **Smooth**, **Rush** or **Both**. **Stabilize clips…** queues clips or whole folders by hand.

**Each result lies beside its clip**, for example `2026-11-01_10.00.00-av2.1-smooth-dstb.mp4`. The source clip is never changed, and a clip that already has a result is not done again.

**Renders wait while a card is offloaded**, so the offload always comes first. **Pause stabilizing** holds the whole queue; a render already running finishes.

**About three times the clip's size must be free** beside it, else the clip is skipped.

**Stabilize automatically** queues the Avata 2 and Neo 2 clips of each card after its offload. The main window's panel shows each clip's progress and time left, and closes by itself when all are done. This needs a Local folder library.

- **Neo 2** clips are checked for readable motion data and are skipped for now.
- **Avata 360** files are stitched in DJI Studio instead: use **Open in DJI Studio**.
- **Goggles recordings** carry no motion data and are skipped.

A render takes a few times the clip's own length.)"},

        {"panoramas", "Panorama previews with PanoVolo", R"(**PanoVolo is a separate application** from its own developers: you download it from them and buy your own licence. Ferrow does not include, copy or sell it; it only starts it to stitch the tiles of each panorama into preview pictures.

**To install it**, follow its developers' instructions for Linux. Ferrow finds it in either place:

- `/opt/PanoVolo/PanoVolo`, where its installer puts it;
- a program named `PanoVolo` in a folder of your search path, such as `~/.local/bin` or `/usr/local/bin`.

**Ferrow looks for it again** when you switch **Render panorama previews** off and on in *Settings ▸ Panoramas*, and at every start. The tab's **PanoVolo** row then shows its version instead of **Not found on this computer**.

**Previews need a Local folder library with the Catalog layout.** They are rendered as each card finishes; **Render previews…** queues the panoramas of a folder that has none yet.)"},

        {"registry", "Camera registry", R"(**Open the registry** with **Camera registry…** in *Settings ▸ General*.

**Three views**: **In use here** (the units seen on this computer), **All**, and **Retired**.

**A unit's lane and FAA details**: the registration number is checked for its format. A registration is valid for three years; its expiry turns orange 90 days before it runs out, then red.

FAA details are typed in by hand; two buttons open the FAA's own pages to look them up or renew them.

**Retire** hides a unit from daily use and deletes nothing.

**The registry stays on this computer** unless you turn on **Share my fleet** (off by default), which copies it into the upload destination for your other computers.

**Import…** and **Export…** read and write a `fleet-registry.zsh` file.)"},

        {"dates", "Dates and clocks", R"(**Footage is sorted by the time the device recorded.** A device whose clock is wrong files its clips under the wrong day and mixes them up with everything else.

**Before each shoot**, set date, time and time zone on every device from one source — your phone is the easiest.

**To check a device exactly**, film 3 seconds of the **Time Slate** and use **Measure Device Clock**.

**After every offload** Ferrow checks the capture times and shows a green or red **Clock** note. Files are never changed: Ferrow only reports the offset.)"},

        {"clock-overview", "Setting the clock — start here", R"(**The clock icon's colour** says how far the device is off:

- **Green** — exact.
- **Yellow** — a few seconds off.
- **Orange or red** — minutes to hours off; usually the time zone.

**Aircraft take their time** from the phone or controller they link to, so fix the source first.

1. **Fix the source.** On the phone: *Settings ▸ General ▸ Date & Time*, automatic on. On a screen controller: *Settings ▸ Date and Time*, the same.
2. **Link the aircraft** to that phone or controller for about a minute.
3. **Power-cycle the aircraft** so the new time is kept.
4. **Prove it** with a short test clip: film the **Time Slate** and use **Measure Device Clock** for an exact reading.

**Whole-hour offsets mean a wrong time zone; a few minutes mean drift.**)"},

        {"clock-air", "Clock — DJI Air series (Air 3S)", R"(**The Air 3S takes time and zone** from DJI Fly on the phone (with an RC-N3) or from a DJI RC 2.

**With a phone and RC-N3:**

1. Set the phone's time automatically, with the right zone.
2. Open DJI Fly and link the aircraft for a minute.
3. Power-cycle the aircraft.

**With a DJI RC 2:**

1. On the controller, *Settings ▸ Date and Time*: automatic, with the right zone.
2. Link the aircraft for a minute, then power-cycle it.

**Seen in the field:** an Air 3S that was 14 hours off, because its controller sat in a +08:00 zone.

**Hyperlapse and panorama DNGs share the same clock**, so they are off by the same amount.

**Check with a 10-second clip** of the Time Slate. DJI documents no way to set the aircraft clock by hand.)"},

        {"clock-mini", "Clock — DJI Mini series", R"(**A Mini takes its time** from DJI Fly on the phone, or from its screen controller.

1. Set the phone or controller to automatic time with the right zone.
2. Open DJI Fly, or turn on the screen controller.
3. Link the aircraft for a minute.
4. Power-cycle it and film a short test clip.

**Video exactly one hour off while photos are right** is a zone or daylight-saving mismatch: check the zone of the phone or controller.)"},

        {"clock-mavic", "Clock — DJI Mavic series (Mavic 3 Pro)", R"(**The Mavic 3 Pro takes its time** from the DJI RC or RC Pro controller, or from a phone with an RC-N1.

1. Set the controller or phone to automatic time with the right zone.
2. Link the aircraft for a minute.
3. Power-cycle it and check with a short clip.

**Both lenses share the aircraft's clock**, so fixing it once fixes all of them.)"},

        {"clock-avata", "Clock — DJI Avata series (Avata 2)", R"(**The Avata 2 is flown with Goggles 3 or N3** and a motion controller. Its time follows the goggles, which take theirs from DJI Fly.

1. Set the phone to automatic time with the right zone.
2. Pair the goggles with DJI Fly and let them sync.
3. Link the aircraft to the goggles for a minute.
4. Power-cycle the aircraft and film a short test clip.

**Internal storage and the TF card share the same clock.**

**If the clock icon stays red**, report the aircraft's number (for example `av2.2`) so the unit can be checked.)"},

        {"clock-neo", "Clock — DJI Neo series (Neo 2)", R"(**The Neo 2 takes its time** from the phone (DJI Fly over Wi-Fi), from an RC-N3 or from the goggles.

1. Set the phone or controller to automatic time with the right zone.
2. Connect the Neo 2 to DJI Fly for a minute.
3. Power-cycle it and film a short clip.

**Its videos live on internal storage** — the volume named `ONB…` when it is plugged in.

**Seen in the field:** a Neo 2 about one hour off.)"},

        {"clock-goggles", "Clock — DJI Goggles (Goggles 3)", R"(**DVR recordings carry the goggles' own clock**, not the aircraft's.

**Pair the goggles with DJI Fly** to set it. When the dates stay wrong (1980, or a day in 2023), update the goggles' firmware.

**Goggles cards have no serial number**, so Ferrow asks which goggles recorded the clips.)"},

        {"clock-osmo", "Clock — DJI Osmo Pocket 3", R"(**The Osmo Pocket 3 syncs its clock with the phone** whenever DJI Mimo connects.

1. Set the phone to automatic time with the right zone.
2. Connect the camera to DJI Mimo.
3. Film a short clip of the Time Slate to check.

**Timecode is separate** from the clock and drifts after a few hours of recording.)"},

        {"clock-camera", "Clock — Fujifilm and Nikon cameras", R"(**Fujifilm X-H2 and GFX100 II:** *Set Up ▸ User Setting ▸ Date/Time*, and *Time Difference* for the zone.

**Nikon Z:** *Setup menu ▸ Time zone and date*.

**Set the local time of the shoot**, from the same source as your other devices.

**Cameras drift by seconds per week.** Film the **Time Slate** now and then to see how far.

Ferrow only reports the offset; it never changes your files.)"},

        {"settings", "Settings guide", R"(**Open Settings** with **Edit ▸ Preferences…** in the main window, or Ctrl+comma.

- *General* — the Library and cache drives, Accelerated Caching and **Delivered…**, the card naming offer and starting at login.
- *General* also holds the progress display, the technical status panel and whether the log opens on start.
- *Checks* — the four checks: verifying photo cards, per-file lane routing, skipping clips already uploaded, and the clock check.
- *Advanced* — the upload destination, the camera registry, the Time Slate tools and your Pilot ID.)"},

        {"upload", "Where your footage goes", R"(**Choose the destination** in *Settings ▸ Advanced*.

**Every upload goes through rclone** and is checked at the destination before a card is wiped. Passwords and keys are kept in the desktop's secret store, never in a file. **Test connection** writes a tiny file, reads it back and deletes it.

- **Amazon S3.**
- **S3-compatible** — pick a preset (Wasabi, Cloudflare R2, MinIO, Backblaze's S3 address, the Brantwell server) or type an address.
- **Backblaze B2** — make an application key for one bucket in your Backblaze account and paste its key ID and key.
- **Other services** — SFTP, FTP, WebDAV, SMB and Azure Blob. Services that need a browser login are not offered yet.
- **A local folder** — **Check folder** tells you in plain words why a folder cannot be used; nothing is copied or erased when the check fails.

**The folder layout:**

- **Catalog** (the default for new setups): *Videos* and *Photographs*, then year / month / day, for example `2026-11-03_19.39.43-a3s.1.mp4`.
- **Receiving**: pilot / card / date folders, read by Brantwell's own ingest.

**No card is processed before a destination is chosen.**)"},

        {"logs", "Logs and privacy", R"(**Each offload's log is sent to Brantwell** so that problems can be found and fixed. A log holds the card's name and size, file names and sizes, timings, checks and errors — **never your photos or videos**.

**The switch in *Settings ▸ Advanced*** sends the logs to Brantwell, to your own VictoriaLogs address, or nowhere.

**Logs always stay on this computer too**: **Show Log**, or the log folder command of the Help menu.)"},

        {"support", "For support", R"(**Everything Ferrow does goes into a log.** Open it with **Show Log**, or with the log folder command of the Help menu.

**Your Pilot ID, the app version and the log folder** are listed in *Settings ▸ Advanced*. Include them when you write to support.)"},
    };
    // The list lives until the program ends and is const, so callers may hold this reference
    // without copying. Its order carries meaning: rows appear in it, and the first topic listed is
    // the page shown when the selected id is unknown.
    return list;
}

}  // namespace ferrow::HelpContent
