#!/usr/bin/env bash
# Makes scanned PDFs for the text recognition bench (backend/bench/scan_bench.cpp) with mutool:
# pages drawn to greyscale images and the images written back as PDFs with no text layer, each
# beside the text its page held, as `mutool draw -F txt` reads it.
#   en-<article>-p<N>.pdf/.txt  pages 2 and 3 of the first ten development articles of three
#                               pages or more (in the order of their names): 20 English pages
#   zh-mixed.pdf/.txt           a page of Traditional Chinese and English laid out here (HTML
#                               drawn by MuPDF with a CJK font of the system, fonts-wqy-microhei)
#   scan20.pdf                  the 20 English pages in one file
# The development articles come from ../shared/devcorpus/rebuild.sh (backend/bench/data/README.md).
# The PDFs made are the articles' pages: keep them out of the repository.
# Usage: backend/tools/make_scans.sh ARTICLES_DIR OUT_DIR [DPI]   (DPI of the page images, default 300)
set -euo pipefail
if (($# < 2)); then
  echo "usage: $0 ARTICLES_DIR OUT_DIR [DPI]" >&2
  exit 2
fi
articles=$1
out=$2
dpi=${3:-300}
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# scan SOURCE PAGE NAME: page PAGE of SOURCE as $out/NAME.pdf (its image only) and $out/NAME.txt.
# Extra arguments go to mutool draw (the layout size of an HTML source).
scan() {
  local source=$1 page=$2 name=$3
  shift 3
  mutool draw -q "$@" -F txt -o "$out/$name.txt" "$source" "$page" 2>/dev/null
  mutool draw -q "$@" -c gray -r "$dpi" -o "$work/$name.png" "$source" "$page" 2>/dev/null
  # An image opened as a document is a page of its size at the resolution it records.
  mutool convert -O compress -o "$out/$name.pdf" "$work/$name.png" 2>/dev/null
  echo "$out/$name.pdf"
}

english=()
for pdf in "$articles"/*.pdf; do
  ((${#english[@]} < 20)) || break
  pages=$(mutool info "$pdf" 2>/dev/null | awk '/^Pages:/ { print $2 }')
  ((pages >= 3)) || continue
  article=$(basename "$pdf" .pdf)
  for page in 2 3; do
    scan "$pdf" "$page" "en-${article:0:8}-p$page"
    english+=("$out/en-${article:0:8}-p$page.pdf")
  done
done
if ((${#english[@]} < 20)); then
  echo "$articles holds too few articles of three pages or more" >&2
  exit 1
fi
mutool merge -O compress -o "$out/scan20.pdf" "${english[@]}"
echo "$out/scan20.pdf"

font=$(fc-list :lang=zh-tw file | head -n 1 | sed 's/: *$//')
if [[ -z $font ]]; then
  echo "no font for Traditional Chinese is installed (fonts-wqy-microhei has one)" >&2
  exit 1
fi
cat >"$work/zh-mixed.html" <<EOF
<html><head><style>
@font-face { font-family: cjk; src: url($font) }
@page { margin: 72pt }
body { font-family: serif; font-size: 11pt; line-height: 1.5 }
.zh { font-family: cjk }
h1 { font-size: 15pt; margin: 0 0 6pt 0 }
h2 { font-size: 12pt; margin: 10pt 0 4pt 0 }
p { margin: 0 0 6pt 0 }
</style></head><body>
<h1 class="zh">髖部骨折術後早期下床活動對併發症與住院天數的影響：一項隨機對照試驗</h1>
<h1>Early mobilisation after hip fracture surgery: a randomised controlled trial</h1>
<p class="zh">王美玲、陳志明、林育如　臺北榮民總醫院骨科部</p>
<h2 class="zh">摘要</h2>
<p class="zh">背景：髖部骨折是老年人常見的傷害，術後長期臥床會增加肺炎、深部靜脈血栓與壓瘡的風險。本研究比較術後四十八小時內下床與常規照護對併發症及住院天數的影響。</p>
<p class="zh">方法：我們在三家醫學中心收錄六十五歲以上接受手術的病人共二百一十二名，以電腦產生的亂數隨機分配至早期下床組或常規照護組。主要結果為術後三十天內的併發症，次要結果為住院天數、疼痛分數與出院時的行走能力。</p>
<p class="zh">結果：早期下床組的併發症發生率為百分之十四，常規照護組為百分之二十六。早期下床組的住院天數平均少二點三天，出院時能獨立行走的比例較高，兩組的疼痛分數沒有差異。</p>
<p class="zh">結論：術後早期下床安全可行，能減少併發症並縮短住院天數，建議列為髖部骨折術後照護的常規。</p>
<h2>Abstract</h2>
<p>Background: Prolonged bed rest after hip fracture surgery raises the risk of pneumonia, deep vein thrombosis and pressure ulcers. We compared walking within 48 hours of surgery with usual care.</p>
<p>Methods: We enrolled 212 patients aged 65 years or older at three medical centres and randomly assigned them to early mobilisation or usual care. The primary outcome was any complication within 30 days.</p>
<p>Results: Complications occurred in 14% of the early group and 26% of the usual care group. Hospital stays were 2.3 days shorter with early walking.</p>
<p class="zh">關鍵詞：髖部骨折、早期下床、復健、隨機對照試驗</p>
</body></html>
EOF
scan "$work/zh-mixed.html" 1 zh-mixed -W 612 -H 792
