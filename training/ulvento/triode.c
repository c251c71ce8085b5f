/* Common-cathode triode stage, simulated sample by sample at a high rate.
 *
 * in --Cin--+--Rs--grid            B+
 *           |                       |
 *           Rg                      Rp
 *           |                       |
 *          gnd            plate ----+----Cout---- out (RL to ground)
 *                           |
 *                        cathode
 *                           |
 *                          Rk1
 *                           |
 *                     +-----+-----+
 *                     Rk2         Ck
 *                     |           |
 *                    gnd         gnd
 *
 * Plate current: Koren's triode law (3/2-power law with a soft cut-off),
 *   E1 = Vpk/kp * ln(1 + exp(kp * (1/mu + Vgk / sqrt(kvb + Vpk^2)))),  Ip = E1^ex / kg1.
 * Grid current: a soft diode from grid to cathode, Ig = gg * softplus(Vgk)^1.5.
 * The capacitors are state (explicit update after each implicit solve of the resistive
 * network with two unknowns, Ip and Ig, by Newton's method).
 */
#include <math.h>

typedef struct {
    double bplus, rp, rk1, rk2, ck, rs, rg, cin, cout, rl;
    double mu, kp, kvb, kg1, ex, gg, vscale;
} Stage;

static double softplus (double v, double k)
{
    double a = k * v;
    if (a > 30.0) return v;
    return log1p (exp (a)) / k;
}

static double plate_current (const Stage* s, double vgk, double vpk)
{
    if (vpk < 1e-3) vpk = 1e-3;
    double e1 = (vpk / s->kp) * s->kp * softplus (1.0 / s->mu + vgk / sqrt (s->kvb + vpk * vpk), s->kp);
    if (e1 <= 0.0) return 0.0;
    return 2.0 * pow (e1, s->ex) / s->kg1;
}

static double grid_current (const Stage* s, double vgk)
{
    double v = softplus (vgk, 40.0);
    return s->gg * v * sqrt (v);
}

/* Residuals for unknowns (ip, ig) given node voltage va and the cathode capacitor voltage. */
static void residual (const Stage* s, double va, double vck, double ip, double ig, double* f1, double* f2)
{
    double vg = va - s->rs * ig;
    double vk = s->rk1 * (ip + ig) + vck;
    double vp = s->bplus - s->rp * ip;
    *f1 = ip - plate_current (s, vg - vk, vp - vk);
    *f2 = ig - grid_current (s, vg - vk);
}

/* Simulates n samples of input (units) at rate fs; writes the plate-side output (volts, after
 * the output coupling capacitor) to out. state[4] holds vcin, vck, ip, ig and state[4..5] the
 * output high-pass; pass NULL state to start from the quiescent point. Returns 0. */
int triode_run (const double* params, const double* in, double* out, long n, double fs, double* state)
{
    Stage s;
    s.bplus = params[0]; s.rp = params[1]; s.rk1 = params[2]; s.rk2 = params[3]; s.ck = params[4];
    s.rs = params[5]; s.rg = params[6]; s.cin = params[7]; s.cout = params[8]; s.rl = params[9];
    s.mu = params[10]; s.kp = params[11]; s.kvb = params[12]; s.kg1 = params[13]; s.ex = params[14];
    s.gg = params[15]; s.vscale = params[16];

    double dt = 1.0 / fs;
    double vcin = state[0], vck = state[1], ip = state[2], ig = state[3];
    double hpx = state[4], hpy = state[5];
    double rc = s.cout * s.rl;
    double ahp = rc / (rc + dt);

    for (long i = 0; i < n; ++i)
    {
        double va = in[i] * s.vscale - vcin;
        for (int it = 0; it < 30; ++it)
        {
            double f1, f2, g1, g2, h1, h2;
            residual (&s, va, vck, ip, ig, &f1, &f2);
            double dip = 1e-9 + 1e-6 * fabs (ip), dig = 1e-12 + 1e-6 * fabs (ig);
            residual (&s, va, vck, ip + dip, ig, &g1, &g2);
            residual (&s, va, vck, ip, ig + dig, &h1, &h2);
            double j11 = (g1 - f1) / dip, j21 = (g2 - f2) / dip;
            double j12 = (h1 - f1) / dig, j22 = (h2 - f2) / dig;
            double det = j11 * j22 - j12 * j21;
            if (fabs (det) < 1e-30) break;
            double sip = (f1 * j22 - f2 * j12) / det;
            double sig = (j11 * f2 - j21 * f1) / det;
            ip -= sip; ig -= sig;
            if (ip < 0.0) ip = 0.0;
            if (ig < 0.0) ig = 0.0;
            if (fabs (sip) < 1e-12 && fabs (sig) < 1e-14) break;
        }
        /* capacitor currents */
        double icin = va / s.rg + ig;          /* through Cin into node a */
        vcin += dt * icin / s.cin;
        vck += dt * ((ip + ig) - vck / s.rk2) / s.ck;
        double vp = s.bplus - s.rp * ip;
        /* output coupling: one-pole high-pass into RL */
        double y = ahp * (hpy + vp - hpx);
        hpx = vp; hpy = y;
        out[i] = y;
    }
    state[0] = vcin; state[1] = vck; state[2] = ip; state[3] = ig; state[4] = hpx; state[5] = hpy;
    return 0;
}
