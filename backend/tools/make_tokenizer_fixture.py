#!/usr/bin/python3
"""Writes a tiny tokenizer model folder in the model hub's layout, for the tokenizer tests.

--kind xlmr       trains a small SentencePiece Unigram model with Debian's spm_train and writes
                  it as an XLM-R tokenizer: tokenizer.json (pieces shifted by one for <pad>, the
                  precompiled normalisation table, Metaspace, "<s> $A </s>"), tokenizer_config.json,
                  special_tokens_map.json, and the raw model as sentencepiece.bpe.model so that tests
                  can compare with the library's own encoding.
--kind wordpiece  writes a small BERT WordPiece tokenizer (lower-casing) with a hand-made vocabulary.
"""
import argparse
import base64
import json
import os
import shutil
import struct
import subprocess
import tempfile

XLMR_SPECIALS = ["<s>", "<pad>", "</s>", "<unk>"]

CORPUS_LINES = [
    "The patients were randomized to receive the treatment or a placebo.",
    "Randomized controlled trials of medical interventions in older adults.",
    "A systematic review and meta-analysis of cohort studies.",
    "Hello world, this is a small corpus for a tiny tokenizer model.",
    "Les patients ont reçu un traitement; l'étude était randomisée.",
    "Die Ärzte untersuchten die Wirksamkeit der Behandlung bei Kindern.",
    "El ensayo clínico incluyó pacientes con diabetes tipo dos.",
    "中文医学文献检索与系统评价方法。",
    "随机对照试验的结果显示治疗有效。",
    "患者接受了治疗，研究结果已经发表。",
    "café résumé naïve coöperate façade",
    "ＦＵＬＬ－ｗｉｄｔｈ ｔｅｘｔ １２３ and numbers 456 789",
]


def train_xlmr(out_dir):
    with tempfile.TemporaryDirectory() as work:
        corpus = os.path.join(work, "corpus.txt")
        with open(corpus, "w", encoding="utf-8") as f:
            for round_ in range(20):
                for i, line in enumerate(CORPUS_LINES):
                    f.write(line if (round_ + i) % 2 else line.lower())
                    f.write("\n")
        prefix = os.path.join(work, "fixture")
        subprocess.run(
            ["spm_train", "--input=" + corpus, "--model_prefix=" + prefix, "--model_type=unigram",
             "--vocab_size=200", "--hard_vocab_limit=false", "--num_threads=1", "--minloglevel=2"],
            check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.copyfile(prefix + ".model", os.path.join(out_dir, "sentencepiece.bpe.model"))
        with open(prefix + ".model", "rb") as f:
            return f.read()


# --- reading the protobuf wire format of a SentencePiece model --------------------------------
def read_varint(data, pos):
    value, shift = 0, 0
    while True:
        byte = data[pos]
        pos += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            return value, pos


def read_fields(data):
    """Yields (field number, wire type, value) of one message."""
    pos = 0
    while pos < len(data):
        key, pos = read_varint(data, pos)
        field, wire = key >> 3, key & 7
        if wire == 0:
            value, pos = read_varint(data, pos)
        elif wire == 1:
            value, pos = data[pos:pos + 8], pos + 8
        elif wire == 2:
            length, pos = read_varint(data, pos)
            value, pos = data[pos:pos + length], pos + length
        elif wire == 5:
            value, pos = data[pos:pos + 4], pos + 4
        else:
            raise ValueError("unsupported wire type %d" % wire)
        yield field, wire, value


def parse_model(data):
    """Pieces as (text, score, type) and the precompiled charsmap of a ModelProto."""
    pieces, charsmap = [], b""
    for field, _, value in read_fields(data):
        if field == 1:  # pieces
            text, score, kind = "", 0.0, 1
            for f, _, v in read_fields(value):
                if f == 1:
                    text = v.decode("utf-8")
                elif f == 2:
                    score = struct.unpack("<f", v)[0]
                elif f == 3:
                    kind = v
            pieces.append((text, score, kind))
        elif field == 3:  # normalizer_spec
            for f, _, v in read_fields(value):
                if f == 2:
                    charsmap = v
    return pieces, charsmap


def added_token(token_id, content, lstrip=False):
    return {"id": token_id, "content": content, "single_word": False, "lstrip": lstrip, "rstrip": False,
            "normalized": False, "special": True}


def template(cls, cls_id, sep, sep_id):
    return {
        "type": "TemplateProcessing",
        "single": [{"SpecialToken": {"id": cls, "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}},
                   {"SpecialToken": {"id": sep, "type_id": 0}}],
        "pair": [{"SpecialToken": {"id": cls, "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}},
                 {"SpecialToken": {"id": sep, "type_id": 0}}, {"Sequence": {"id": "B", "type_id": 1}},
                 {"SpecialToken": {"id": sep, "type_id": 1}}],
        "special_tokens": {cls: {"id": cls, "ids": [cls_id], "tokens": [cls]},
                           sep: {"id": sep, "ids": [sep_id], "tokens": [sep]}},
    }


def write_json(path, value):
    with open(path, "w", encoding="utf-8") as f:
        json.dump(value, f, ensure_ascii=False, indent=1)


def make_xlmr(out_dir):
    pieces, charsmap = parse_model(train_xlmr(out_dir))
    # The SentencePiece model starts with <unk>, <s>, </s>; the hub layout puts <s>, <pad>, </s>,
    # <unk> first, so every other piece moves up by one, and <mask> comes last.
    assert [p[0] for p in pieces[:3]] == ["<unk>", "<s>", "</s>"], pieces[:3]
    vocab = [[s, 0.0] for s in XLMR_SPECIALS] + [[p[0], p[1]] for p in pieces[3:]] + [["<mask>", 0.0]]
    mask_id = len(vocab) - 1
    metaspace = {"type": "Metaspace", "replacement": "\u2581", "add_prefix_space": True}
    tokenizer = {
        "version": "1.0",
        "truncation": None,
        "padding": None,
        "added_tokens": [added_token(i, s) for i, s in enumerate(XLMR_SPECIALS)] +
                        [added_token(mask_id, "<mask>", lstrip=True)],
        "normalizer": {"type": "Sequence", "normalizers": [
            {"type": "Precompiled", "precompiled_charsmap": base64.b64encode(charsmap).decode("ascii")},
            {"type": "Replace", "pattern": {"Regex": " {2,}"}, "content": " "}]},
        "pre_tokenizer": metaspace,
        "post_processor": template("<s>", 0, "</s>", 2),
        "decoder": metaspace,
        "model": {"type": "Unigram", "unk_id": 3, "vocab": vocab},
    }
    specials = {"bos_token": "<s>", "eos_token": "</s>", "unk_token": "<unk>", "sep_token": "</s>",
                "pad_token": "<pad>", "cls_token": "<s>",
                "mask_token": {"content": "<mask>", "single_word": False, "lstrip": True, "rstrip": False,
                               "normalized": False}}
    write_json(os.path.join(out_dir, "tokenizer.json"), tokenizer)
    write_json(os.path.join(out_dir, "special_tokens_map.json"), specials)
    write_json(os.path.join(out_dir, "tokenizer_config.json"),
               dict(specials, model_max_length=512, max_length=128, tokenizer_class="XLMRobertaTokenizer"))


WORDPIECE_VOCAB = [
    "[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]",
    "hello", "world", "##world", "the", "patient", "##s", "random", "##ized", "trial", "stud", "##y", "##ies",
    "un", "##aff", "##able", "a", "##a", "b", "##b", "cafe", "resume", "naive", "οδοσ", "中", "国", "人",
    ",", ".", "!", "$", "+", "[", "]", "<", "=", ">", "^", "`", "|", "~", "(", ")", "-", "'", "\u00bf", "\uff01",
]


def make_wordpiece(out_dir):
    vocab = {token: i for i, token in enumerate(WORDPIECE_VOCAB)}
    tokenizer = {
        "version": "1.0",
        "truncation": None,
        "padding": None,
        "added_tokens": [added_token(vocab[s], s) for s in ["[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]"]],
        "normalizer": {"type": "BertNormalizer", "clean_text": True, "handle_chinese_chars": True,
                       "strip_accents": None, "lowercase": True},
        "pre_tokenizer": {"type": "BertPreTokenizer"},
        "post_processor": template("[CLS]", vocab["[CLS]"], "[SEP]", vocab["[SEP]"]),
        "decoder": {"type": "WordPiece", "prefix": "##", "cleanup": True},
        "model": {"type": "WordPiece", "unk_token": "[UNK]", "continuing_subword_prefix": "##",
                  "max_input_chars_per_word": 100, "vocab": vocab},
    }
    specials = {"unk_token": "[UNK]", "sep_token": "[SEP]", "pad_token": "[PAD]", "cls_token": "[CLS]",
                "mask_token": "[MASK]"}
    write_json(os.path.join(out_dir, "tokenizer.json"), tokenizer)
    write_json(os.path.join(out_dir, "special_tokens_map.json"), specials)
    write_json(os.path.join(out_dir, "tokenizer_config.json"),
               dict(specials, do_lower_case=True, model_max_length=512, tokenizer_class="BertTokenizer"))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--kind", choices=["xlmr", "wordpiece"], required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    (make_xlmr if args.kind == "xlmr" else make_wordpiece)(args.out)


if __name__ == "__main__":
    main()
