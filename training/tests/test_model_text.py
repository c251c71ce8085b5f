"""Self-checks of the model text writer, the torch layers and the committed fixtures.

The committed fixtures are re-evaluated with an independent numpy evaluator
(npref.py) that reads nothing but the JSON text, so a slip in the stored
layout, in the torch layers or in the "tests" writer shows up here before the
C++ model library ever sees it.
"""
import base64
import glob
import hashlib
import json
import os
import re
import sys
import unittest

import numpy as np
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
TRAINING = os.path.dirname(HERE)
REPO = os.path.dirname(TRAINING)
FIXTURES = os.path.join(REPO, "tests", "nn", "fixtures")
sys.path.insert(0, TRAINING)
sys.path.insert(0, HERE)

import npref  # noqa: E402
from qvnn import architectures as A  # noqa: E402
from qvnn import export as E  # noqa: E402
from qvnn import layers as L  # noqa: E402
from qvnn.graph import Graph  # noqa: E402

torch.set_num_threads(4)

OLD_MEMBERS = ["architecture", "image_data_format"] + list(E.OFFSET_FLAGS) + [
    "input_shapes", "output_shapes", "trainable_params", "hash"]
NEW_MEMBERS = ["architecture", "image_data_format", "input_shapes", "output_shapes", "trainable_params", "hash"]
STORED_ORDER = {"BatchNormalization": ["moving_mean", "moving_variance", "beta", "gamma"],
                "GRU": ["weights", "recurrent_weights", "bias"],
                "TimeDistributed": ["td_input_len", "td_output_len"]}


def fixture_paths():
    return sorted(p for p in glob.glob(os.path.join(FIXTURES, "*.json")) if not p.endswith(".sequence.json"))


def keras_hash(doc):
    """The hash rule, computed from the stored tensors alone (back to Keras order and layout)."""
    h = hashlib.sha256()
    params = doc["trainable_params"]
    for layer in doc["architecture"]["config"]["layers"]:
        cls, cfg, name = layer["class_name"], layer["config"], layer["name"]
        p = {k: npref.floats(v).astype("<f4") for k, v in params.get(name, {}).items()}
        arrays = []
        if cls == "BatchNormalization":
            arrays = [p["gamma"], p["beta"], p["moving_mean"], p["moving_variance"]]
        elif cls in ("Conv2D", "Conv1D"):
            ks = cfg["kernel_size"]
            kh, kw = (ks[0], ks[1]) if cls == "Conv2D" else (1, ks[0])
            w = p["weights"].reshape(cfg["filters"], kh, kw, -1).transpose(1, 2, 3, 0)
            arrays = [w] + ([p["bias"]] if "bias" in p else [])
        elif cls == "Dense":
            arrays = [p["weights"]] + ([p["bias"]] if "bias" in p else [])
        elif cls == "GRU":
            arrays = [p["weights"], p["recurrent_weights"]] + ([p["bias"]] if "bias" in p else [])
        for a in arrays:
            h.update(np.ascontiguousarray(a, dtype="<f4").tobytes())
        h.update(name.encode("ascii"))
    return h.hexdigest()


class TextFormat(unittest.TestCase):
    """Every committed fixture follows the text rules."""

    def check_text(self, text, name):
        self.assertRegex(text, r"\A[\x21-\x7e]+\Z", name + ": compact printable ASCII only")
        self.assertNotIn("/", text.replace("\\/", ""), name + ": every '/' is escaped")
        self.assertEqual(re.findall(r"\\(.)", text), ["/"] * text.count("\\"), name + ": '\\/' is the only escape")
        doc = json.loads(text)
        old = doc["architecture"]["class_name"] == "Model"
        expected = (OLD_MEMBERS if old else NEW_MEMBERS) + (["tests"] if "tests" in doc else [])
        self.assertEqual(list(doc.keys()), expected, name + ": members and their order")
        self.assertEqual(doc["image_data_format"], "channels_last")
        self.assertRegex(doc["hash"], r"\A[0-9a-f]{64}\Z")
        self.assertEqual(doc["hash"], keras_hash(doc), name + ": hash rule")
        if old:
            self.assertTrue(all(doc[f] is False for f in E.OFFSET_FLAGS))
            for s in doc["input_shapes"] + doc["output_shapes"]:
                self.assertEqual(len(s), 5, name + ": five-dimensional shapes")
        layer_cls = {l["name"]: l["class_name"] for l in doc["architecture"]["config"]["layers"]}
        weighted = [l["name"] for l in doc["architecture"]["config"]["layers"] if l["name"] in doc["trainable_params"]]
        self.assertEqual(list(doc["trainable_params"].keys()), weighted, name + ": layer order of trainable_params")
        for lname, tensors in doc["trainable_params"].items():
            order = STORED_ORDER.get(layer_cls[lname], ["weights", "bias"])
            self.assertEqual(list(tensors.keys()), [k for k in order if k in tensors], name + "/" + lname)
            for key, strings in tensors.items():
                self.assertTrue(strings, name)
                for s in strings[:-1]:
                    self.assertEqual(len(s), 1024, "%s/%s/%s: full strings of 768 bytes" % (name, lname, key))
                    self.assertNotIn("=", s)
                self.assertTrue(0 < len(strings[-1]) <= 1024 and len(strings[-1]) % 4 == 0)
                self.assertTrue(np.all(np.isfinite(npref.floats(strings))))
        return doc

    def test_fixture_texts(self):
        paths = fixture_paths()
        self.assertTrue(paths, "no fixtures committed")
        for p in paths:
            with open(p, encoding="ascii") as f:
                doc = self.check_text(f.read(), os.path.basename(p))
            self.assertIn("tests", doc, p)


class Reference(unittest.TestCase):
    """The committed reference outputs agree with an independent numpy evaluation."""

    def test_fixture_cases(self):
        for p in fixture_paths():
            with open(p, encoding="ascii") as f:
                text = f.read()
            m = npref.Model(text)
            doc = m.doc
            for ci, case in enumerate(doc["tests"]):
                self.assertEqual([t["shape"] for t in case["inputs"]], doc["input_shapes"], p)
                self.assertEqual([t["shape"] for t in case["outputs"]], doc["output_shapes"], p)
                xs = [npref.floats(t["values"]) for t in case["inputs"]]
                got = m.predict(xs)
                for oi, (g, t) in enumerate(zip(got, case["outputs"])):
                    want = npref.floats(t["values"])
                    self.assertEqual(g.size, want.size, "%s case %d output %d" % (p, ci, oi))
                    err = np.abs(g.reshape(-1) - want).max()
                    self.assertLess(err, 2e-6, "%s case %d output %d" % (p, ci, oi))

    def test_sequences_carry_states(self):
        seqs = sorted(glob.glob(os.path.join(FIXTURES, "*.sequence.json")))
        self.assertTrue(any("reverb" in s for s in seqs))
        for p in seqs:
            with open(p) as f:
                seq = json.load(f)
            with open(p.replace(".sequence.json", ".json"), encoding="ascii") as f:
                m = npref.Model(f.read())
            self.assertEqual(set(seq), {"state_inputs", "state_outputs", "steps", "inputs", "outputs"})
            self.assertGreaterEqual(seq["steps"], 100)
            self.assertEqual(len(seq["inputs"]), seq["steps"])
            si, so = seq["state_inputs"], seq["state_outputs"]
            previous = None
            for t, (xs, ys) in enumerate(zip(seq["inputs"], seq["outputs"])):
                xs = [np.array(a, np.float64) for a in xs]
                for i, j in zip(si, so):
                    want_state = np.zeros_like(xs[i]) if previous is None else np.array(previous[j])
                    np.testing.assert_array_equal(xs[i], want_state, err_msg="%s step %d" % (p, t))
                got = m.predict(xs)
                for g, y in zip(got, ys):
                    self.assertLess(np.abs(g.reshape(-1) - np.array(y)).max(), 2e-6, "%s step %d" % (p, t))
                previous = ys


class ReverbArchitecture(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        torch.manual_seed(1)
        cls.model = A.reverb_model()
        cls.text = E.model_text(cls.model, E.KERAS_2_3)

    def test_counts(self):
        tensors = E.stored_tensors(self.model)
        self.assertEqual(len(tensors), 16)
        self.assertEqual(sum(len(t) for t in tensors.values()), 44)
        self.assertEqual(sum(a.size for t in tensors.values() for a in t.values()), 859509)
        self.assertEqual(sum(self.model.macs().values()), 1848192)
        self.assertEqual(self.model.macs()["DenseBeforeGru"], 393216)
        self.assertEqual(self.model.macs()["GRU2s"], 296064)

    def test_text_layout(self):
        doc = json.loads(self.text)
        arch = E.dumps(doc["architecture"])
        self.assertEqual(len(arch), 12294)
        self.assertEqual(self.text.index('"trainable_params"'), 12964)
        # Without the escapes every reverb text has the same length, whatever the weights.
        self.assertEqual(len(self.text.replace("\\/", "/")), 4611399)
        self.assertEqual(doc["input_shapes"], [[1, 1, 1, 5, 128], [1, 1, 1, 1, 1], [1, 1, 1, 1, 1],
                                               [1, 1, 1, 1, 128], [1, 1, 1, 1, 192]])
        self.assertEqual(doc["output_shapes"], [[1, 1, 1, 1, 128], [1, 1, 1, 1, 128], [1, 1, 1, 1, 192]])
        self.assertEqual(doc["architecture"]["config"]["output_layers"],
                         [["birds", 0, 0], ["GRU1", 0, 1], ["GRU2s", 0, 1]])
        gru1 = [l for l in doc["architecture"]["config"]["layers"] if l["name"] == "GRU1"][0]
        self.assertEqual(gru1["inbound_nodes"], [[["concatenate_6", 0, 0, {}], ["input_11", 0, 0, {}]]])
        self.assertEqual(len(doc["trainable_params"]["GRU1"]["bias"]), 2)  # 384 values: 192 + 192


class Encoding(unittest.TestCase):
    def test_tensor_strings(self):
        cases = [(1, [8]), (16, [88]), (192, [1024]), (193, [1024, 8]), (3072, [1024] * 16), (385, [1024, 1024, 8])]
        for n, lengths in cases:
            strings = E.encode_floats(np.arange(n, dtype=np.float32))
            self.assertEqual([len(s) for s in strings], lengths, n)
            np.testing.assert_array_equal(E.decode_floats(strings), np.arange(n, dtype=np.float32))
        self.assertEqual(base64.b64decode(E.encode_floats([1.0])[0]), b"\x00\x00\x80\x3f")

    def test_roundtrip_through_text(self):
        """Weights read back from the text reproduce the model exactly."""
        torch.manual_seed(3)
        model = A.reverb_model()
        other = A.reverb_model()
        E.load_weights_into(other, E.load_document(E.model_text(model, E.KERAS_2_3).replace("\\/", "/")))
        rng = np.random.default_rng(0)
        xs = [torch.from_numpy(rng.uniform(-13, 0, (2, 5, 128)).astype(np.float32)),
              torch.full((2, 1, 1), 0.75), torch.ones(2, 1, 1),
              torch.from_numpy(rng.uniform(-1, 1, (2, 128)).astype(np.float32)),
              torch.from_numpy(rng.uniform(-1, 1, (2, 192)).astype(np.float32))]
        with torch.no_grad():
            for a, b in zip(model(*xs), other(*xs)):
                self.assertTrue(torch.equal(a, b))


class TorchLayers(unittest.TestCase):
    """The torch layers against hand-written numpy definitions."""

    def test_gru_matches_numpy_steps(self):
        rng = np.random.default_rng(5)
        for reset_after, rec in [(False, "hard_sigmoid"), (True, "sigmoid"), (False, "sigmoid"), (True, "hard_sigmoid")]:
            for use_bias in (True, False):
                layer = L.GRU("g", 4, 3, recurrent_activation=rec, reset_after=reset_after, use_bias=use_bias,
                              return_sequences=True, return_state=True).double()
                with torch.no_grad():
                    for p in layer.parameters():
                        p.copy_(torch.from_numpy(rng.normal(0, 0.8, tuple(p.shape))))
                x = rng.normal(0, 1.5, (2, 6, 4))
                h0 = rng.uniform(-1, 1, (2, 3))
                seq, state = layer(torch.from_numpy(x), torch.from_numpy(h0))
                c = layer.cell
                W, U = c.kernel.detach().numpy(), c.recurrent_kernel.detach().numpy()
                b = c.bias.detach().numpy() if use_bias else None
                for bi in range(2):
                    h = h0[bi]
                    for t in range(6):
                        h = npref.gru_step(x[bi, t], h, W, U, b, 3, reset_after, "tanh", rec)
                        np.testing.assert_allclose(seq[bi, t].detach().numpy(), h, rtol=0, atol=1e-12)
                    np.testing.assert_allclose(state[bi].detach().numpy(), h, rtol=0, atol=1e-12)

    def test_reset_gate_position_matters(self):
        """reset_after False and True differ for the same weights (the reset gate acts before/after U_h)."""
        torch.manual_seed(0)
        a = L.GRU("g", 3, 4, reset_after=False, return_sequences=False, return_state=False)
        b = L.GRU("g", 3, 4, reset_after=True, return_sequences=False, return_state=False)
        with torch.no_grad():
            b.cell.kernel.copy_(a.cell.kernel)
            b.cell.recurrent_kernel.copy_(a.cell.recurrent_kernel)
            b.cell.bias.zero_()
            a.cell.bias.zero_()
        x, h = torch.randn(1, 1, 3), torch.rand(1, 4) * 2 - 1
        self.assertGreater(float((a(x, h) - b(x, h)).abs().max()), 1e-4)

    def test_same_padding_and_strides(self):
        # (length, kernel, stride, dilation) -> TensorFlow's "same" padding
        table = [((8, 3, 1, 1), (1, 1)), ((8, 3, 2, 1), (0, 1)), ((7, 3, 2, 1), (1, 1)),
                 ((6, 3, 1, 2), (2, 2)), ((10, 1, 1, 1), (0, 0)), ((5, 5, 1, 1), (2, 2))]
        for args, want in table:
            self.assertEqual(L.same_padding(*args), want, args)

    def test_flatten_is_channels_last(self):
        g = Graph("m")
        x = g.input("input_1", (1, 3, 2))
        m = g.build([g.add(L.Flatten("f"), x)])
        t = torch.arange(6.0).reshape(1, 1, 3, 2)
        self.assertEqual(m(t)[0].tolist(), [[0, 1, 2, 3, 4, 5]])

    def test_bn_fold_keeps_outputs(self):
        bn = L.BatchNormInference("bn", 3)
        with torch.no_grad():
            bn.moving_mean.copy_(torch.tensor([0.5, -1.0, 2.0]))
            bn.moving_variance.copy_(torch.tensor([0.3, 2.0, 5.0]))
            bn.gamma.copy_(torch.tensor([1.5, 0.7, -0.2]))
            bn.beta.copy_(torch.tensor([0.1, 0.0, 0.3]))
        x = torch.randn(4, 3)
        before = bn(x)
        bn.fold_statistics()
        self.assertTrue(torch.all(bn.moving_mean == 0) and torch.all(bn.moving_variance == 1))
        torch.testing.assert_close(bn(x), before, rtol=0, atol=1e-6)


if __name__ == "__main__":
    unittest.main()


class ReadBack(unittest.TestCase):
    def test_read_and_write_gives_the_same_text(self):
        """Every fixture, read into torch layers and written again, is the same text (tests aside)."""
        from qvnn import reader
        for p in fixture_paths():
            with open(p, encoding="ascii") as f:
                text = f.read()
            doc = E.load_document(text)
            model, style = reader.from_document(doc)
            doc.pop("tests", None)
            self.assertEqual(E.model_text(model, style), E.dumps(doc), os.path.basename(p))


class Unroll(unittest.TestCase):
    def test_unroll_equals_hop_by_hop(self):
        """The time-parallel training pass equals evaluating hop by hop with the states carried,
        including states cleared by a reset mask."""
        from qvnn.sequence import unroll
        builders = [
            (A.reverb_model, [(5, 128), (1, 1), (1, 1)], [3, 4], [1, 2]),
            (A.casmirel_model, [(4, 64)], [1, 2], [1, 2]),
            (lambda: A.denoise_model(bottleneck_units=8, gru1_units=6, gru2_units=5), [(3, 128), (1, 1)],
             [2, 3], [1, 2]),
        ]
        rng = np.random.default_rng(11)
        for build, shapes, si, so in builders:
            torch.manual_seed(2)
            model = build().double()
            b, t = 2, 7
            xs = [torch.from_numpy(rng.uniform(-3, 0, (b, t) + s)) for s in shapes]
            h0 = [torch.from_numpy(rng.uniform(-1, 1, (b,) + tuple(model.input_shapes[i]))) for i in si]
            inputs = xs + h0
            reset = torch.zeros(b, t, dtype=torch.float64)
            reset[1, 4] = 1.0
            with torch.no_grad():
                outs, finals = unroll(model, inputs, si, so, reset)
                states = h0
                for k in range(t):
                    states = [s * (1 - reset[:, k:k + 1]) for s in states]
                    step = model(*([x[:, k] for x in xs] + states))
                    for o, y in zip(outs, step):
                        torch.testing.assert_close(o[:, k], y, rtol=0, atol=1e-12)
                    states = [step[j] for j in so]
                for f, s in zip(finals, states):
                    torch.testing.assert_close(f, s, rtol=0, atol=1e-12)

    def test_unroll_gradients_equal_hop_by_hop(self):
        """Training reads the gradients of the time-parallel pass: they must be those of the hop-by-hop
        loop, for the weights and for the initial states, across a reset."""
        from qvnn.sequence import unroll
        rng = np.random.default_rng(12)
        torch.manual_seed(3)
        model = A.denoise_model(bottleneck_units=8, gru1_units=6, gru2_units=5).double()
        si, so, b, t = [2, 3], [1, 2], 2, 6
        xs = [torch.from_numpy(rng.uniform(-3, 0, (b, t) + s)) for s in [(3, 128), (1, 1)]]
        h0 = [torch.from_numpy(rng.uniform(-1, 1, (b,) + tuple(model.input_shapes[i]))).requires_grad_() for i in si]
        reset = torch.zeros(b, t, dtype=torch.float64)
        reset[0, 3] = 1.0
        weights = torch.from_numpy(rng.uniform(-1, 1, (4, b, t)))

        def grads(loss):
            model.zero_grad()
            for h in h0:
                h.grad = None
            loss.backward()
            return [p.grad.clone() for p in model.parameters()] + [h.grad.clone() for h in h0]

        outs, _ = unroll(model, xs + h0, si, so, reset)
        parallel = grads(sum((w[..., None] * o.reshape(b, t, -1)).sum() for w, o in zip(weights, outs)))
        states, loss = list(h0), 0.0
        for k in range(t):
            states = [s * (1 - reset[:, k:k + 1]) for s in states]
            step = model(*([x[:, k] for x in xs] + states))
            loss = loss + sum((w[:, k, None] * y.reshape(b, -1)).sum() for w, y in zip(weights, step))
            states = [step[j] for j in so]
        for g, r in zip(parallel, grads(loss)):
            torch.testing.assert_close(g, r, rtol=1e-9, atol=1e-12)


class AgainstTorchGru(unittest.TestCase):
    def test_reset_after_form_equals_torch_gru(self):
        """PyTorch's own GRU is the reset_after form: with the gate blocks reordered it must agree."""
        torch.manual_seed(4)
        ref = torch.nn.GRU(5, 4, batch_first=True).double()
        layer = L.GRU("g", 5, 4, recurrent_activation="sigmoid", reset_after=True, return_sequences=True,
                      return_state=True).double()
        L.gru_from_torch(layer, ref)
        x = torch.randn(3, 6, 5, dtype=torch.float64)
        h0 = torch.rand(3, 4, dtype=torch.float64) * 2 - 1
        with torch.no_grad():
            want_seq, want_h = ref(x, h0[None])
            seq, h = layer(x, h0)
        torch.testing.assert_close(seq, want_seq, rtol=0, atol=1e-12)
        torch.testing.assert_close(h, want_h[0], rtol=0, atol=1e-12)
