#!/usr/bin/python3
"""Writes a small embedding model repository as the model hub serves it, for tests and benchmarks.

The folder --out receives the ONNX graph (at --graph-file, with its weights in --external-data
when given), a tiny tokenizer of --tokenizer kind (made by make_tokenizer_fixture.py), and
config.json. The graph has the real interface: int64 inputs input_ids, attention_mask and (unless
--no-token-type-ids) token_type_ids, all [batch, sequence]; output last_hidden_state
[batch, sequence, --dimension], float (or float16 with --fp16-output).

Default graph: a seeded random vector per token (zero for special tokens), masked. Mean pooling
then gives texts that share tokens a higher cosine score, so retrieval over it is meaningful.
--twin: a BERT-style encoder with the default multilingual model's shape (12 layers, hidden 384,
12 heads, feed-forward 1536, vocabulary 250002) and random weights, for speed measurements only.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

HERE = os.path.dirname(os.path.abspath(__file__))
TOKENIZER_FILES = ["tokenizer.json", "tokenizer_config.json", "special_tokens_map.json"]


def make_tokenizer(kind, out_dir):
    """Writes the tokenizer files into out_dir; returns (vocabulary size, special token ids)."""
    with tempfile.TemporaryDirectory() as work:
        subprocess.run([sys.executable, os.path.join(HERE, "make_tokenizer_fixture.py"), "--kind", kind, "--out", work],
                       check=True)
        for name in TOKENIZER_FILES:
            if os.path.exists(os.path.join(work, name)):
                shutil.copyfile(os.path.join(work, name), os.path.join(out_dir, name))
    with open(os.path.join(out_dir, "tokenizer.json"), encoding="utf-8") as f:
        tokenizer = json.load(f)
    vocab = tokenizer["model"]["vocab"]
    ids = list(range(len(vocab))) if isinstance(vocab, list) else list(vocab.values())
    specials = [t["id"] for t in tokenizer.get("added_tokens", []) if t.get("special")]
    return max(ids + specials) + 1, specials


class Graph:
    """Collects nodes and initializers with generated names."""

    def __init__(self):
        self.nodes, self.initializers, self.count = [], [], 0

    def name(self, hint):
        self.count += 1
        return "%s_%d" % (hint, self.count)

    def const(self, array, hint="w"):
        name = self.name(hint)
        self.initializers.append(numpy_helper.from_array(np.asarray(array), name))
        return name

    def op(self, op_type, inputs, hint=None, **attrs):
        out = self.name(hint or op_type.lower())
        self.nodes.append(helper.make_node(op_type, inputs, [out], **attrs))
        return out


def token_table(rng, vocab, dim, specials):
    table = rng.standard_normal((vocab, dim)).astype(np.float32)
    table[specials] = 0.0
    return table


def tiny_graph(g, args, vocab, specials, rng):
    hidden = g.op("Gather", [g.const(token_table(rng, vocab, args.dimension, specials), "word_embeddings"), "input_ids"])
    if not args.no_token_type_ids:
        types = g.op("Gather", [g.const(np.zeros((2, args.dimension), np.float32), "type_embeddings"), "token_type_ids"])
        hidden = g.op("Add", [hidden, types])
    mask = g.op("Unsqueeze", [g.op("Cast", ["attention_mask"], to=TensorProto.FLOAT), g.const(np.array([-1], np.int64))])
    return g.op("Mul", [hidden, mask])


def twin_graph(g, args, vocab, specials, rng):
    layers, dim, heads, ffn, vocab_size = 12, 384, 12, 1536, 250002
    head_dim = dim // heads

    def weight(*shape):
        return g.const(rng.standard_normal(shape, dtype=np.float32) * 0.02)

    def linear(x, n_in, n_out):
        return g.op("Add", [g.op("MatMul", [x, weight(n_in, n_out)]), weight(n_out)])

    def layer_norm(x):
        return g.op("LayerNormalization", [x, g.const(np.ones(dim, np.float32)), g.const(np.zeros(dim, np.float32))],
                    axis=-1, epsilon=1e-5)

    words = (rng.standard_normal((vocab_size, dim), dtype=np.float32) * 0.02).astype(np.float16)
    hidden = g.op("Cast", [g.op("Gather", [g.const(words, "word_embeddings"), "input_ids"])], to=TensorProto.FLOAT)
    seq = g.op("Gather", [g.op("Shape", ["input_ids"]), g.const(np.array(1, np.int64))])
    positions = g.op("Range", [g.const(np.array(0, np.int64)), seq, g.const(np.array(1, np.int64))])
    hidden = g.op("Add", [hidden, g.op("Gather", [weight(514, dim), positions])])
    if not args.no_token_type_ids:
        hidden = g.op("Add", [hidden, g.op("Gather", [weight(2, dim), "token_type_ids"])])
    x = layer_norm(hidden)

    mask = g.op("Cast", ["attention_mask"], to=TensorProto.FLOAT)
    bias = g.op("Mul", [g.op("Sub", [g.const(np.array(1, np.float32)), mask]), g.const(np.array(-10000, np.float32))])
    bias = g.op("Unsqueeze", [bias, g.const(np.array([1, 2], np.int64))])
    split_heads = g.const(np.array([0, 0, heads, head_dim], np.int64))
    merge_heads = g.const(np.array([0, 0, dim], np.int64))
    scale = g.const(np.array(1 / np.sqrt(head_dim), np.float32))
    for _ in range(layers):
        q = g.op("Transpose", [g.op("Reshape", [linear(x, dim, dim), split_heads])], perm=[0, 2, 1, 3])
        k = g.op("Transpose", [g.op("Reshape", [linear(x, dim, dim), split_heads])], perm=[0, 2, 3, 1])
        v = g.op("Transpose", [g.op("Reshape", [linear(x, dim, dim), split_heads])], perm=[0, 2, 1, 3])
        scores = g.op("Add", [g.op("Mul", [g.op("MatMul", [q, k]), scale]), bias])
        context = g.op("MatMul", [g.op("Softmax", [scores], axis=-1), v])
        context = g.op("Reshape", [g.op("Transpose", [context], perm=[0, 2, 1, 3]), merge_heads])
        x = layer_norm(g.op("Add", [x, linear(context, dim, dim)]))
        h = linear(x, dim, ffn)
        gelu = g.op("Mul", [g.op("Mul", [h, g.const(np.array(0.5, np.float32))]),
                            g.op("Add", [g.op("Erf", [g.op("Div", [h, g.const(np.array(np.sqrt(2), np.float32))])]),
                                         g.const(np.array(1, np.float32))])])
        x = layer_norm(g.op("Add", [x, linear(gelu, ffn, dim)]))
    return x


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", required=True, help="repository folder to write")
    parser.add_argument("--tokenizer", choices=["xlmr", "wordpiece"], required=True)
    parser.add_argument("--dimension", type=int, required=True)
    parser.add_argument("--graph-file", default="model.onnx")
    parser.add_argument("--external-data", help="file name for the weights, beside the graph")
    parser.add_argument("--fp16-output", action="store_true")
    parser.add_argument("--no-token-type-ids", action="store_true")
    parser.add_argument("--twin", action="store_true")
    parser.add_argument("--seed", type=int, default=7)
    args = parser.parse_args()
    if args.twin and args.dimension != 384:
        parser.error("--twin has the default model's dimension, 384")

    os.makedirs(args.out, exist_ok=True)
    vocab, specials = make_tokenizer(args.tokenizer, args.out)
    with open(os.path.join(args.out, "config.json"), "w", encoding="utf-8") as f:
        json.dump({"hidden_size": args.dimension, "fixture": True}, f)

    rng = np.random.default_rng(args.seed)
    g = Graph()
    output = (twin_graph if args.twin else tiny_graph)(g, args, vocab, specials, rng)
    if args.fp16_output:
        output = g.op("Cast", [output], to=TensorProto.FLOAT16)
    g.nodes.append(helper.make_node("Identity", [output], ["last_hidden_state"]))

    names = ["input_ids", "attention_mask"] + ([] if args.no_token_type_ids else ["token_type_ids"])
    inputs = [helper.make_tensor_value_info(n, TensorProto.INT64, ["batch", "sequence"]) for n in names]
    out_type = TensorProto.FLOAT16 if args.fp16_output else TensorProto.FLOAT
    outputs = [helper.make_tensor_value_info("last_hidden_state", out_type, ["batch", "sequence", args.dimension])]
    graph = helper.make_graph(g.nodes, "fixture", inputs, outputs, g.initializers)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)], producer_name="carrel-fixture")
    model.ir_version = 8
    onnx.checker.check_model(model)

    path = os.path.join(args.out, args.graph_file)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if args.external_data:
        onnx.save_model(model, path, save_as_external_data=True, all_tensors_to_one_file=True,
                        location=args.external_data, size_threshold=1024)
    else:
        onnx.save_model(model, path)


if __name__ == "__main__":
    main()
